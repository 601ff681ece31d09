"""Whether run.sh's screenshot shows the cube, for scripts/other-host.sh: at least 5000 pixels of
its black checks and 5000 of its lit white ones, which the blue desktop has neither of. A shot with
only one of the two is no cube: a black window, or a white one, is not what the program draws.

Usage: cube_in_shot.py SHOT. Prints one line of what it found; exits 0 if the cube is there, 1 if
it is not or the shot cannot be read."""

import subprocess
import sys

LEAST = 5000


def counts(rgb):
    """(black, white) pixels of raw 8-bit RGB: black is dark in every channel, white bright and
    grey, with no colour of the desktop's in it."""
    black = white = 0
    for i in range(0, len(rgb) - 2, 3):
        r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
        if max(r, g, b) < 40:
            black += 1
        elif min(r, g, b) > 120 and max(r, g, b) - min(r, g, b) <= 8:
            white += 1
    return black, white


def main(shot):
    try:
        rgb = subprocess.run(["convert", shot, "-depth", "8", "rgb:-"], check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60).stdout
    except (OSError, subprocess.SubprocessError) as error:
        print(f"run.sh's screenshot {shot} cannot be read: {error}")
        return 1
    black, white = counts(rgb)
    if black >= LEAST and white >= LEAST:
        print(f"The cube is in run.sh's screenshot ({black} black, {white} white pixels)")
        return 0
    print(f"The cube is not in run.sh's screenshot ({black} black, {white} white pixels, against "
          f"{LEAST} of each)")
    return 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: cube_in_shot.py SHOT (a screenshot of run.sh's)")
    sys.exit(main(sys.argv[1]))
