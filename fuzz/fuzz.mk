# Fuzzing (make fuzz) and the whole test suite under AddressSanitizer and UBSan (make sanitize).
# Included by the top-level Makefile; paths are from the project root.

FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
ASAN_BUILD ?= build-asan
FUZZ_TARGETS := icon_file exe hive

# clang with its runtimes for libFuzzer, llvm for llvm-symbolizer (stacks with file and line).
FUZZ_PACKAGES := cmake make clang libclang-rt-14-dev llvm pkg-config libpng-dev libdeflate-dev

# Seeds, copied into the scratch corpus under $(FUZZ_BUILD): never into the tree.
FUZZ_SEEDS_icon_file := tests/corpus/ico tests/fixtures fuzz/seeds/icon_file
FUZZ_SEEDS_exe := tests/corpus/exe tests/fixtures fuzz/seeds/exe
FUZZ_SEEDS_hive := fuzz/seeds/hive tests/fixtures
FUZZ_GLOB_icon_file := *.ico *.cur
FUZZ_GLOB_exe := *.exe *.dll *.cpl *.efi *.fon *.scr *.ocx
FUZZ_GLOB_hive := *.reg
# No allocation of ours or libpng's needs more than 128 MB; one above it is an untrusted size
# believed before it was checked against the file, and stops the run with its stack.
FUZZ_MALLOC_LIMIT_MB := 128
# Every input must convert or fail within the budget of one source (1 s, 256 MB above a small
# icon); an input that takes longer or more, even under the sanitizers, is a finding.
FUZZ_TIMEOUT := 2
FUZZ_RSS_LIMIT_MB := 512
# AddressSanitizer's default quarantine holds 256 MB of freed memory, which alone would reach that
# limit on an icon group of large images; a smaller one still catches use after free.
# The largest real icon is 270 KB; executables are cut at 1 MB (headers and the resource tree of
# most lie in their first megabyte).
FUZZ_MAXLEN_icon_file := 327680
FUZZ_MAXLEN_exe := 1048576
FUZZ_MAXLEN_hive := 65536
FUZZ_DICT_hive := -dict=fuzz/hive.dict

SANITIZER_ENV = ASAN_SYMBOLIZER_PATH=$$(command -v llvm-symbolizer) \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: fuzz fuzz-deps fuzz-build sanitize sanitize-deps

fuzz-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(FUZZ_PACKAGES)"

fuzz-build: fuzz-deps
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every target runs its full time even when another found something; the run fails at the end
# with the names of those that did. Findings are left in $(FUZZ_BUILD)/artifacts/TARGET/.
fuzz: fuzz-build
	@failed=""; \
	for t in $(FUZZ_TARGETS); do \
	  corpus=$(FUZZ_BUILD)/corpus/$$t; artifacts=$(FUZZ_BUILD)/artifacts/$$t; \
	  mkdir -p $$corpus $$artifacts; \
	  case $$t in \
	    icon_file) seeds="$(FUZZ_SEEDS_icon_file)"; globs="$(FUZZ_GLOB_icon_file)"; maxlen=$(FUZZ_MAXLEN_icon_file); dict="";; \
	    exe) seeds="$(FUZZ_SEEDS_exe)"; globs="$(FUZZ_GLOB_exe)"; maxlen=$(FUZZ_MAXLEN_exe); dict="";; \
	    hive) seeds="$(FUZZ_SEEDS_hive)"; globs="$(FUZZ_GLOB_hive)"; maxlen=$(FUZZ_MAXLEN_hive); dict="$(FUZZ_DICT_hive)";; \
	  esac; \
	  for d in $$seeds; do \
	    [ -d $$d ] || continue; \
	    for g in $$globs; do find $$d -type f -iname "$$g" -exec cp -f {} $$corpus/ \; ; done; \
	  done; \
	  chmod -R u+w $$corpus; \
	  echo "== fuzz_$$t: $(FUZZ_SECONDS) s, $$(ls $$corpus | wc -l) inputs in corpus"; \
	  if ! env $(SANITIZER_ENV) ASAN_OPTIONS=quarantine_size_mb=16 ./$(FUZZ_BUILD)/fuzz_$$t $$corpus $$dict \
	      -max_total_time=$(FUZZ_SECONDS) -max_len=$$maxlen -rss_limit_mb=$(FUZZ_RSS_LIMIT_MB) -malloc_limit_mb=$(FUZZ_MALLOC_LIMIT_MB) -timeout=$(FUZZ_TIMEOUT) \
	      -artifact_prefix=$$artifacts/ -print_final_stats=1 2>$(FUZZ_BUILD)/fuzz_$$t.log; then \
	    failed="$$failed fuzz_$$t"; \
	    grep -A40 -m1 -E '^==[0-9]+==ERROR|runtime error|deadly signal|Timeout|out-of-memory' $(FUZZ_BUILD)/fuzz_$$t.log; \
	  fi; \
	  tail -n 12 $(FUZZ_BUILD)/fuzz_$$t.log | grep -E '^(stat::|#[0-9]+ *DONE|Done)' || true; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzzing found faults in:$$failed (see $(FUZZ_BUILD)/artifacts/)"; exit 1; fi; \
	echo "fuzzing: no findings"

sanitize-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) llvm"

# The whole suite, Qt tests included, built with -fsanitize=address,undefined. No
# strict_string_checks: libxkbcommon-x11 hands strndup buffers without a NUL, which that option
# reports although strndup never reads past its length.
sanitize: sanitize-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDELLO_SANITIZE=ON -DVARDELLO_GUI=ON
	env $(SANITIZER_ENV) cmake --build $(ASAN_BUILD) -j $(JOBS)
	env $(SANITIZER_ENV) ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp:print_suppressions=0 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)
