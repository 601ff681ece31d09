#pragma once

#include <string>
#include <vector>

// For the whole test run MessageBoxW is replaced by a recorder: no test ever shows a modal box.
struct CapturedBox {
    bool hasOwner;
    std::wstring text;
    std::wstring caption;
    unsigned type;
};

std::vector<CapturedBox>& CapturedBoxes();
