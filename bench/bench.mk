# make bench: the comparison table of bench/compare and the micro-benchmarks of bench/micro.cpp;
# make bench CASE=N: case N of bench/compare alone (CASE=11,13: those two), without the
# micro-benchmarks.
# Included by the top-level Makefile, whose BUILD, BUILD_TYPE, JOBS, SUDO and build target it uses.

BENCH_PACKAGES := hyperfine imagemagick icoutils time xvfb libx11-dev libbenchmark-dev python3 \
                  icoextract-thumbnailer valgrind util-linux
BENCH_MICRO := $(BUILD)/bench-micro

.PHONY: bench bench-deps bench-micro

bench-deps: deps
	@missing=$$(for p in $(BENCH_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

# Its own small project over the imaging core, so the top-level build stays as it is.
bench-micro: bench-deps build
	cmake -S bench -B $(BENCH_MICRO) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_MICRO) -j $(JOBS) --target vardello_micro
	./$(BENCH_MICRO)/vardello_micro --benchmark_min_time=0.05 | tee $(BUILD)/bench-micro.txt

CASE ?=

bench: bench-deps build $(if $(CASE),,bench-micro)
	CASE=$(CASE) bench/compare $(BUILD)
