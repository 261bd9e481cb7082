# Two commands do all the set-up on a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

# Debian packages the build, the tests and the window need; the last line is for the tests of the
# thumbnailer (sandbox, tumblerd on a private bus), the bash completion and the man pages.
PACKAGES := cmake make g++ pkg-config libpng-dev libgtest-dev libgmock-dev zlib1g-dev nlohmann-json3-dev \
            qt6-base-dev libgl-dev fonts-dejavu-core fonts-liberation xvfb xauth xdotool x11-utils openbox \
            bubblewrap tumbler dbus-daemon dbus-bin libglib2.0-bin bash-completion man-db groff-base

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build run test clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vardello

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# Benchmarks (make bench), hostile inputs (make attack), fuzzing and sanitizer runs (make fuzz,
# make sanitize).
-include bench/bench.mk
-include attack/attack.mk
-include fuzz/fuzz.mk
