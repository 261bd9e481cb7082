# Two commands do all the set-up on a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

# Debian packages the build, the tests and the window need; the next line is for the tests of the
# thumbnailer (sandbox, tumblerd on a private bus), the bash completion and the man pages, and
# ImageMagick for the window tests' screenshots; the last for the window as a desktop meets it: the
# frame its window manager reports (libxcb), Wayland (weston headless, Qt's wayland plugin), Qt's
# own translations, the desktop entry and AppStream checks, the accessibility tree through AT-SPI.
PACKAGES := cmake make g++ pkg-config libpng-dev libdeflate-dev libgtest-dev libgmock-dev zlib1g-dev nlohmann-json3-dev \
            qt6-base-dev libgl-dev fonts-dejavu-core fonts-liberation xvfb xauth xdotool x11-utils openbox \
            bubblewrap tumbler dbus-daemon dbus-bin libglib2.0-bin bash-completion man-db groff-base imagemagick \
            libxcb1-dev weston qt6-wayland qt6-translations-l10n desktop-file-utils appstream at-spi2-core python3-pyatspi

# What the Windows build (cross-built, tested under Wine) needs beside them: the window tests run
# in Xvfb and are driven by xdotool, screenshots by ImageMagick's import, the code page 932 tests
# compile ja_JP.UTF-8 from the locales package, the console test reads Wine's console in tmux.
WINDOWS_PACKAGES := cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
                    mingw-w64-x86-64-dev libz-mingw-w64-dev googletest nlohmann-json3-dev wine64 wine locales \
                    xvfb xauth xdotool x11-utils imagemagick tmux
BUILD_WINDOWS ?= build-windows

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps deps-windows build run test test-linux clean windows test-windows dist-windows

all: build

deps:
	@$(MAKE) --no-print-directory install-packages WANTED="$(PACKAGES)"

deps-windows:
	@$(MAKE) --no-print-directory install-packages WANTED="$(WINDOWS_PACKAGES)"

.PHONY: install-packages
install-packages:
	@missing=$$(for p in $(WANTED); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vardello

# Both systems: the Linux suite, then the Windows build's suite under Wine.
test: test-linux test-windows

test-linux: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD_WINDOWS)

# The Windows programs, cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake), and the tests
# that need no window, run under Wine.
windows: deps-windows
	cmake -S . -B $(BUILD_WINDOWS) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build $(BUILD_WINDOWS) -j $(JOBS)

# The Linux build's converter is what the Windows one's outputs are compared with.
# A second try for a test that fails: under parallel load Wine now and then fails to start a
# process at all (exit at once, no output), which is no fault of the test.
test-windows: windows build
	tests/wine/run.sh ctest --test-dir $(BUILD_WINDOWS) --output-on-failure -j $(JOBS) --repeat until-pass:2

dist-windows: windows
	cmake --build $(BUILD_WINDOWS) --target dist

# Benchmarks (make bench), hostile inputs (make attack), fuzzing and sanitizer runs (make fuzz,
# make sanitize).
-include bench/bench.mk
-include attack/attack.mk
-include fuzz/fuzz.mk
