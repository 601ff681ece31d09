#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <windows.h>
#include <shlwapi.h>
#include <xmllite.h>

namespace {

const wchar_t WINDOWS_10_AND_11[] = L"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}";
const wchar_t SETTINGS_2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
const wchar_t SETTINGS_2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
const wchar_t COMMON_CONTROLS[] = L"Microsoft.Windows.Common-Controls";

// The built vitreon.exe, named by CMake. Under Wine its Unix path resolves through drive Z:.
std::wstring ProgramPath()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"VITREON_EXE", path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? path : L"";
}

std::wstring Widen(const char* text)
{
    return std::wstring(text, text + strlen(text));
}

// The program's manifest as the platform's own parser reads it when the program starts.
class ProgramActCtx {
public:
    ProgramActCtx()
    {
        const std::wstring path = ProgramPath();
        ACTCTXW request = {};
        request.cbSize = sizeof(request);
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = path.c_str();
        request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
        handle = CreateActCtxW(&request);
        error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    ~ProgramActCtx()
    {
        if (handle != INVALID_HANDLE_VALUE)
            ReleaseActCtx(handle);
    }
    ProgramActCtx(const ProgramActCtx&) = delete;
    ProgramActCtx& operator=(const ProgramActCtx&) = delete;

    // One block of information about the context, or an empty buffer when the query fails.
    std::vector<BYTE> Query(ULONG infoClass, const void* subInstance = nullptr) const
    {
        SIZE_T size = 0;
        QueryActCtxW(0, handle, const_cast<void*>(subInstance), infoClass, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        if (size == 0 || !QueryActCtxW(0, handle, const_cast<void*>(subInstance), infoClass,
                                       buffer.data(), size, &size))
            buffer.clear();
        return buffer;
    }

    // The identities of every assembly in the context: the program's own and those it depends on.
    std::vector<std::wstring> AssemblyIdentities() const
    {
        std::vector<std::wstring> identities;
        const std::vector<BYTE> detail = Query(ActivationContextDetailedInformation);
        if (detail.empty())
            return identities;
        const auto* context =
            reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(detail.data());
        for (DWORD index = 1; index <= context->ulAssemblyCount; ++index) {
            const std::vector<BYTE> block =
                Query(AssemblyDetailedInformationInActivationContext, &index);
            const auto* assembly =
                reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(
                    block.data());
            identities.push_back(block.empty() || !assembly->lpAssemblyEncodedAssemblyIdentity
                                     ? L""
                                     : assembly->lpAssemblyEncodedAssemblyIdentity);
        }
        return identities;
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
};

// One entry of the platform's compatibility answer as Wine 8 and Windows 10 since version 1903
// return it, with the highest tested version after its type. mingw-w64's header predates that
// field, so its layout would read every entry but the first from the wrong place.
struct CompatibilityElement {
    GUID id;
    ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
    ULONGLONG maxVersionTested;
};

struct CompatibilityInformation {
    DWORD elementCount;
    CompatibilityElement elements[1];
};

BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names)
{
    reinterpret_cast<std::vector<std::wstring>*>(names)->push_back(
        IS_INTRESOURCE(name) ? std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name);
    return TRUE;
}

// The program's file mapped as data, for reading its resources without running any of it.
class ProgramResources {
public:
    ProgramResources()
        : module(LoadLibraryExW(ProgramPath().c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    ~ProgramResources()
    {
        if (module)
            FreeLibrary(module);
    }
    ProgramResources(const ProgramResources&) = delete;
    ProgramResources& operator=(const ProgramResources&) = delete;

    // The bytes of one resource, or none when the program lacks it.
    std::string Resource(LPCWSTR name, LPCWSTR type) const
    {
        HRSRC found = FindResourceW(module, name, type);
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        return bytes ? std::string(static_cast<const char*>(bytes), SizeofResource(module, found))
                     : std::string();
    }

    // The names of the program's resources of one type, numbers written out.
    std::vector<std::wstring> Names(LPCWSTR type) const
    {
        std::vector<std::wstring> names;
        EnumResourceNamesW(module, type, CollectName, reinterpret_cast<LONG_PTR>(&names));
        return names;
    }

    HMODULE module;
};

BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count)
{
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// One element of a parsed document: where it lives, what it is called and its attributes.
struct XmlElement {
    std::wstring namespaceUri;
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;

    std::wstring Attribute(const wchar_t* wanted) const
    {
        for (const auto& attribute : attributes) {
            if (attribute.first == wanted)
                return attribute.second;
        }
        return L"(absent)";
    }
};

// Reads a whole document with the platform's strict reader; false when it is not well-formed.
// mingw-w64 has XmlLite's header but no import library for it, so its one entry point is looked
// up by name.
bool ParseXml(const std::string& document, std::vector<XmlElement>& elements)
{
    HMODULE xmlLite = LoadLibraryW(L"xmllite.dll");
    if (!xmlLite)
        return false;
    const auto createReader = reinterpret_cast<decltype(&CreateXmlReader)>(
        reinterpret_cast<void*>(GetProcAddress(xmlLite, "CreateXmlReader")));
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(document.data()),
                                        static_cast<UINT>(document.size()));
    IXmlReader* reader = nullptr;
    bool wellFormed =
        createReader && stream &&
        SUCCEEDED(createReader(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader), nullptr)) &&
        SUCCEEDED(reader->SetInput(stream));
    XmlNodeType type = XmlNodeType_None;
    HRESULT read = S_OK;
    while (wellFormed && (read = reader->Read(&type)) == S_OK) {
        if (type != XmlNodeType_Element)
            continue;
        const wchar_t* text = nullptr;
        XmlElement element;
        reader->GetNamespaceUri(&text, nullptr);
        element.namespaceUri = text;
        reader->GetLocalName(&text, nullptr);
        element.name = text;
        for (HRESULT more = reader->MoveToFirstAttribute(); more == S_OK;
             more = reader->MoveToNextAttribute()) {
            const wchar_t* value = nullptr;
            reader->GetLocalName(&text, nullptr);
            reader->GetValue(&value, nullptr);
            element.attributes.emplace_back(text, value);
        }
        elements.push_back(element);
    }
    wellFormed = wellFormed && read == S_FALSE;
    if (reader)
        reader->Release();
    if (stream)
        stream->Release();
    FreeLibrary(xmlLite);
    return wellFormed;
}

// A setting the program's window asks for, as the platform looks it up when making the window.
struct WindowSetting {
    const wchar_t* namespaceUri;
    const wchar_t* name;
    const wchar_t* value; // null: the platform must not find it under that namespace
};

void PrintTo(const WindowSetting& setting, std::ostream* pOut)
{
    *pOut << std::string(setting.name, setting.name + wcslen(setting.name)) << " in "
          << (setting.namespaceUri == SETTINGS_2016   ? "2016"
              : setting.namespaceUri == SETTINGS_2005 ? "2005"
                                                      : "the default namespace");
}

// Each setting counts only in its own namespace: Windows ignores one in the wrong namespace, so
// the misplaced lookups must fail too. A null namespace is the platform's default, 2005.
const WindowSetting WINDOW_SETTINGS[] = {
    {SETTINGS_2016, L"dpiAwareness", L"PerMonitorV2"},
    {nullptr, L"dpiAware", L"true/pm"},
    {SETTINGS_2005, L"dpiAware", L"true/pm"},
    {nullptr, L"dpiAwareness", nullptr},
    {SETTINGS_2016, L"dpiAware", nullptr},
};

class ManifestWindowSetting : public testing::TestWithParam<WindowSetting> {};

// A string the version record holds, and what it must say.
struct VersionString {
    const wchar_t* key;
    std::wstring value;
};

void PrintTo(const VersionString& entry, std::ostream* pOut)
{
    *pOut << std::string(entry.key, entry.key + wcslen(entry.key));
}

const VersionString VERSION_STRINGS[] = {
    {L"FileDescription", L"Vitreon Demo"},     {L"ProductName", L"Vitreon"},
    {L"FileVersion", Widen(EXPECTED_VERSION)}, {L"ProductVersion", Widen(EXPECTED_VERSION)},
    {L"OriginalFilename", L"vitreon.exe"},     {L"InternalName", L"vitreon"},
};

class VersionRecordString : public testing::TestWithParam<VersionString> {};

// The sizes the file icon holds: the shell's small, normal, large and extra-large icons.
class FileIconSize : public testing::TestWithParam<int> {};

// One image of an icon, top row first, straight alpha.
std::vector<RGBQUAD> IconPixels(HICON icon, int size)
{
    std::vector<RGBQUAD> pixels(static_cast<size_t>(size) * static_cast<size_t>(size));
    ICONINFO info = {};
    if (!GetIconInfo(icon, &info))
        return {};
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = size;
    format.bmiHeader.biHeight = -size;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    BITMAP bitmap = {};
    const bool read = info.hbmColor && GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap) &&
                      bitmap.bmWidth == size && bitmap.bmHeight == size &&
                      GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(size), pixels.data(),
                                &format, DIB_RGB_COLORS) == size;
    ReleaseDC(nullptr, screen);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return read ? pixels : std::vector<RGBQUAD>();
}

// The program's version record, read the way Explorer reads it.
std::vector<BYTE> VersionRecord()
{
    const std::wstring path = ProgramPath();
    DWORD ignored = 0;
    std::vector<BYTE> record(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    if (record.empty() ||
        !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(record.size()), record.data()))
        record.clear();
    return record;
}

} // namespace

TEST(Manifest, IsTheOnlyOneAndIsResourceOne)
{
    ProgramResources program;
    ASSERT_NE(program.module, nullptr) << "cannot open " << ProgramPath().c_str();

    EXPECT_EQ(program.Names(RT_MANIFEST), std::vector<std::wstring>{L"1"});

    int languages = 0;
    EnumResourceLanguagesW(program.module, RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID,
                           CountLanguage, reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, 1);
}

TEST(Manifest, ActivatesAndBringsCommonControls6)
{
    ProgramActCtx manifest;
    ASSERT_NE(manifest.handle, INVALID_HANDLE_VALUE) << "CreateActCtxW error " << manifest.error;

    // The first assembly is the program's own; the platform found Common Controls 6 for it.
    std::vector<std::wstring> commonControls;
    for (const std::wstring& identity : manifest.AssemblyIdentities()) {
        if (identity.rfind(COMMON_CONTROLS, 0) == 0)
            commonControls.push_back(identity);
    }
    ASSERT_EQ(commonControls.size(), 1u);
    // The platform binds the newest Common Controls 6 it holds, not the 6.0.0.0 asked for.
    EXPECT_NE(commonControls[0].find(L"version=\"6."), std::wstring::npos)
        << commonControls[0].c_str();
    EXPECT_NE(commonControls[0].find(L"publicKeyToken=\"6595b64144ccf1df\""), std::wstring::npos)
        << commonControls[0].c_str();
}

TEST(Manifest, RunsAsInvokerWithoutUiAccess)
{
    ProgramActCtx manifest;
    ASSERT_NE(manifest.handle, INVALID_HANDLE_VALUE) << "CreateActCtxW error " << manifest.error;

    const std::vector<BYTE> block = manifest.Query(RunlevelInformationInActivationContext);
    ASSERT_EQ(block.size(), sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION));
    const auto* runLevel =
        reinterpret_cast<const ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION*>(block.data());
    EXPECT_EQ(runLevel->RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(runLevel->UiAccess, 0u);
}

TEST(Manifest, SupportsWindows10And11Only)
{
    ProgramActCtx manifest;
    ASSERT_NE(manifest.handle, INVALID_HANDLE_VALUE) << "CreateActCtxW error " << manifest.error;

    const std::vector<BYTE> block = manifest.Query(CompatibilityInformationInActivationContext);
    ASSERT_GE(block.size(), offsetof(CompatibilityInformation, elements));
    const auto* compatibility = reinterpret_cast<const CompatibilityInformation*>(block.data());
    ASSERT_EQ(block.size(), offsetof(CompatibilityInformation, elements) +
                                compatibility->elementCount * sizeof(CompatibilityElement))
        << "not the layout this test reads";
    std::vector<std::wstring> systems;
    for (DWORD i = 0; i < compatibility->elementCount; ++i) {
        const CompatibilityElement& element = compatibility->elements[i];
        if (element.type != ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS)
            continue;
        wchar_t id[40] = {};
        StringFromGUID2(element.id, id, 40);
        systems.push_back(id);
    }
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_EQ(_wcsicmp(systems[0].c_str(), WINDOWS_10_AND_11), 0) << systems[0].c_str();
}

TEST_P(ManifestWindowSetting, IsFoundOnlyInItsNamespace)
{
    ProgramActCtx manifest;
    ASSERT_NE(manifest.handle, INVALID_HANDLE_VALUE) << "CreateActCtxW error " << manifest.error;

    const WindowSetting& setting = GetParam();
    wchar_t value[64] = {};
    SIZE_T written = 0;
    const BOOL found = QueryActCtxSettingsW(0, manifest.handle, setting.namespaceUri, setting.name,
                                            value, 64, &written);
    if (setting.value) {
        ASSERT_TRUE(found) << "error " << GetLastError();
        EXPECT_STREQ(value, setting.value);
    } else {
        EXPECT_FALSE(found) << "found " << value;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SXS_KEY_NOT_FOUND));
    }
}

INSTANTIATE_TEST_SUITE_P(Each, ManifestWindowSetting, testing::ValuesIn(WINDOW_SETTINGS));

// The platform shows Common Controls only as it resolved it, for this machine's processor and
// language; that the program asks for any of them shows only in the manifest's own text. The
// strict reader also rejects what a lenient parser might let pass and Windows would refuse.
TEST(Manifest, IsWellFormedAndAsksForAnyProcessorAndLanguage)
{
    ProgramResources program;
    ASSERT_NE(program.module, nullptr) << "cannot open " << ProgramPath().c_str();
    std::vector<XmlElement> elements;
    ASSERT_TRUE(
        ParseXml(program.Resource(CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST), elements));

    const XmlElement* dependency = nullptr;
    for (const XmlElement& element : elements) {
        if (element.name == L"assemblyIdentity" && element.Attribute(L"name") == COMMON_CONTROLS)
            dependency = &element;
    }
    ASSERT_NE(dependency, nullptr);
    EXPECT_EQ(dependency->namespaceUri, L"urn:schemas-microsoft-com:asm.v1");
    EXPECT_EQ(dependency->Attribute(L"type"), L"win32");
    EXPECT_EQ(dependency->Attribute(L"version"), L"6.0.0.0");
    EXPECT_EQ(dependency->Attribute(L"processorArchitecture"), L"*");
    EXPECT_EQ(dependency->Attribute(L"publicKeyToken"), L"6595b64144ccf1df");
    EXPECT_EQ(dependency->Attribute(L"language"), L"*");
}

TEST(VersionRecord, FixedNumbersAreTheProjectVersion)
{
    const std::vector<BYTE> record = VersionRecord();
    ASSERT_FALSE(record.empty()) << "no version record in " << ProgramPath().c_str();

    void* block = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", &block, &size));
    ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);

    const DWORD versionMS = MAKELONG(EXPECTED_VERSION_MINOR, EXPECTED_VERSION_MAJOR);
    const DWORD versionLS = MAKELONG(0, EXPECTED_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, versionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, versionLS);
    EXPECT_EQ(fixed->dwProductVersionMS, versionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, versionLS);

    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    // A build date here would make two builds of the same source differ.
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);
}

TEST_P(VersionRecordString, SaysWhatTheProgramIs)
{
    const std::vector<BYTE> record = VersionRecord();
    ASSERT_FALSE(record.empty()) << "no version record in " << ProgramPath().c_str();

    // The strings live under the language and code page that the translation table names.
    void* block = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", &block, &size));
    ASSERT_EQ(size, 2 * sizeof(WORD));
    const WORD* translation = static_cast<const WORD*>(block);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    wchar_t query[64] = {};
    swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1],
             GetParam().key);
    ASSERT_TRUE(VerQueryValueW(record.data(), query, &block, &size)) << "no " << GetParam().key;
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(block)), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Each, VersionRecordString, testing::ValuesIn(VERSION_STRINGS));

TEST(FileIcon, IsTheOnlyIconGroup)
{
    ProgramResources program;
    ASSERT_NE(program.module, nullptr) << "cannot open " << ProgramPath().c_str();

    EXPECT_EQ(program.Names(RT_GROUP_ICON), std::vector<std::wstring>{L"1"});
}

// The cube's checkerboard is black and white under white light, so every pixel it covers is a
// grey; a colour would be the key colour of the frame it was cut from, bleeding at the edges.
TEST_P(FileIconSize, IsTheGreyCubeOnATransparentSquare)
{
    ProgramResources program;
    ASSERT_NE(program.module, nullptr) << "cannot open " << ProgramPath().c_str();
    const int size = GetParam();

    std::string group = program.Resource(MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_FALSE(group.empty());
    const int id = LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE*>(group.data()), TRUE, size,
                                               size, LR_DEFAULTCOLOR);
    std::string image = program.Resource(MAKEINTRESOURCEW(id), RT_ICON);
    ASSERT_FALSE(image.empty()) << "no image for size " << size;
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(image.data()),
                                          static_cast<DWORD>(image.size()), TRUE, 0x00030000, size,
                                          size, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr);
    const std::vector<RGBQUAD> pixels = IconPixels(icon, size);
    DestroyIcon(icon);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(size * size)) << "not a " << size << " image";

    for (const int corner : {0, size - 1, size * (size - 1), size * size - 1})
        EXPECT_EQ(pixels[static_cast<size_t>(corner)].rgbReserved, 0) << "corner " << corner;
    EXPECT_EQ(pixels[static_cast<size_t>(size * (size / 2) + size / 2)].rgbReserved, 255);
    int coloured = 0;
    for (const RGBQUAD& pixel : pixels) {
        if (pixel.rgbReserved != 0 &&
            (pixel.rgbRed != pixel.rgbGreen || pixel.rgbGreen != pixel.rgbBlue))
            ++coloured;
    }
    EXPECT_EQ(coloured, 0);
}

INSTANTIATE_TEST_SUITE_P(Each, FileIconSize, testing::Values(16, 32, 48, 256));
