# Front door over CMake. Every target configures its own build folder, so a
# fresh clone needs nothing but the packages the README lists; each target
# that builds or runs something installs those it uses first
# (tools/need-packages.sh, one set a target, named after it).

BUILD_DIR    ?= build
SANITIZE_DIR ?= build-sanitize
WINDOWS_DIR  ?= build-windows
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE        ?= cmake
CPACK        ?= cpack
PREFIX       ?= /usr/local
DESTDIR      ?=
BENCH_PAIRS  ?= 5
BENCH_DATA   ?= $(BUILD_DIR)/bench-data
FUZZ_DIR     ?= build-fuzz
FUZZ_CXX     ?= clang++
FUZZ_SECONDS ?= 60
MEMCHECK_LOG ?= $(BUILD_DIR)/memcheck
MEMCHECK_TESTS ?= -L tool
CLANG_DIR    ?= build-clang
CLANG_CXX    ?= clang++
FLAGS_DIR    ?= build-flags
SANITIZE_FLAGS ?= -fsanitize=address,undefined
LINT_DIR     ?= build-lint
CLANG_FORMAT ?= clang-format
LINTIAN      ?= lintian

# Warnings are errors for the developer targets (test, sanitize, windows,
# fuzz, memcheck, bench, test-clang, sanitize-flags); WERROR=OFF lets one of
# them build through a new warning. The targets a user or a packager runs
# (all, demo, install, package) leave the option as the build folder has it,
# and a fresh folder has it off, so no warning stops them.
WERROR       ?= ON
DEV_OPTIONS   = -DLUMPEX_WERROR=$(WERROR)
BUILD_OPTIONS =
# The set of Debian packages the build folder's target needs, if it checks.
PACKAGES      =
NEED          = sh tools/need-packages.sh
# The cross build's set, which test-windows widens by Wine.
WINDOWS_PACKAGES = windows

FORMAT_FILES  = $(shell find src tools tests fuzz bench -name '*.cpp' -o -name '*.h')

.PHONY: all build test sanitize demo clean windows test-windows install package bench fuzz fuzz-smoke memcheck \
        test-clang sanitize-flags lint lintian format format-check

all: build

build:
	$(if $(PACKAGES),sh tools/need-packages.sh $(PACKAGES))
	$(CMAKE) -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(BUILD_OPTIONS)
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS)

# These set the options of the build they depend on.
test memcheck bench: BUILD_OPTIONS = $(DEV_OPTIONS)
test: PACKAGES = test
demo: PACKAGES = demo
memcheck: PACKAGES = memcheck
bench: PACKAGES = bench
package: PACKAGES = package
test-windows: WINDOWS_PACKAGES = test-windows

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Any sanitizer report ends the test that raised it, and so fails the run.
sanitize:
	$(NEED) sanitize
	$(CMAKE) -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMPEX_SANITIZE=ON $(DEV_OPTIONS)
	$(CMAKE) --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && \
	  ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# PREFIX is where the tool will live; DESTDIR, when set, is a staging root
# put in front of it, as packagers expect.
install: build
	DESTDIR="$(DESTDIR)" $(CMAKE) --install $(BUILD_DIR) --prefix "$(PREFIX)"

# A Debian package of the release build, written into BUILD_DIR; an older
# one there is removed first, so the folder holds the package just made.
package: build
	rm -f $(BUILD_DIR)/lumpex_*.deb
	cd $(BUILD_DIR) && $(CPACK) -G DEB

# Debian's package checker on that package: any error or warning fails.
lintian: package
	$(NEED) lintian
	$(LINTIAN) --fail-on error,warning $(BUILD_DIR)/lumpex_*.deb

# Cross build for 64-bit Windows with MinGW-w64: lumpex.exe and the test
# programs, each a static executable.
windows:
	$(NEED) $(WINDOWS_PACKAGES)
	$(CMAKE) -S . -B $(WINDOWS_DIR) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake $(DEV_OPTIONS)
	$(CMAKE) --build $(WINDOWS_DIR) -j $(JOBS)

# The cross build's whole suite under Wine, in a Wine prefix made for this run
# and removed after it, so no earlier state leaks in. No display is needed, and
# the Mono and Gecko installers are kept from prompting.
# Under Wine a test program now and then fails to start when many start at
# once (no output, no status of its own); such a test runs once more. A test
# that fails on its own account fails both times.
test-windows: windows
	@prefix=$$(mktemp -d) && \
	trap 'WINEPREFIX="$$prefix" wineserver -k >/dev/null 2>&1; rm -rf "$$prefix"' EXIT && \
	export WINEPREFIX="$$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" && \
	wineboot -i >/dev/null 2>&1 && wineserver -w && \
	cd $(WINDOWS_DIR) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

# Times the optimised tool against cp, dd and tar on generated archives
# (about 6 GiB in BENCH_DATA, made once), then the quantiser against pngquant
# on ImageMagick's pictures, then the archive interface on a PAK of 1 GiB
# (also made once there) and maps, and pack on art: indexed art in palettes
# of its own, and the texture folders of ../shared, a process each. Prints
# tables; asserts nothing.
bench: build
	bench/run.sh $(BUILD_DIR) $(BENCH_DATA) $(BENCH_PAIRS)
	bench/quant.sh $(BUILD_DIR) $(BENCH_DATA) $(BENCH_PAIRS)
	bench/colour.sh $(BUILD_DIR) $(BENCH_DATA) $(BENCH_PAIRS)
	bench/indexed.sh $(BUILD_DIR) $(BENCH_DATA) $(BENCH_PAIRS)
	$(BUILD_DIR)/bench/archive_bench $(BENCH_DATA) $(BENCH_PAIRS)
	$(BUILD_DIR)/bench/bsp_bench $(BENCH_DATA) $(BENCH_PAIRS)
	bench/maps.sh $(BUILD_DIR) $(BENCH_DATA) $(BENCH_PAIRS)
	bench/art.sh $(BUILD_DIR) $(BENCH_DATA) $(BENCH_PAIRS)
	bench/sprite.sh $(BUILD_DIR) $(BENCH_DATA) $(BENCH_PAIRS)
	bench/lint.sh $(BUILD_DIR) $(BENCH_DATA) $(BENCH_PAIRS)
	bench/edit.sh $(BUILD_DIR) $(BENCH_DATA) $(BENCH_PAIRS)
	bench/wal.sh $(BUILD_DIR) $(BENCH_DATA) $(BENCH_PAIRS)

# libFuzzer targets, built with clang and both sanitizers in their own folder.
fuzz:
	$(NEED) fuzz
	$(CMAKE) -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DLUMPEX_FUZZ=ON -DLUMPEX_TESTS=OFF $(DEV_OPTIONS)
	$(CMAKE) --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_all

# Every fuzz target for FUZZ_SECONDS, all at once; any finding fails.
fuzz-smoke: fuzz
	fuzz/smoke.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# The end-to-end tests with the tool under valgrind: any memory error or leak
# in it makes the run exit 99, which fails the test. Valgrind's own report goes
# to MEMCHECK_LOG, so the tests still see the tool's exact output.
memcheck: build
	rm -rf $(MEMCHECK_LOG) && mkdir -p $(MEMCHECK_LOG)
	cd $(BUILD_DIR) && \
	  LUMPEX_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible --log-file=$(abspath $(MEMCHECK_LOG))/%p.log" \
	  ctest --output-on-failure -j $(JOBS) $(MEMCHECK_TESTS) || \
	  { cat $(MEMCHECK_LOG)/*.log 2>/dev/null; exit 1; }
	@if cat $(MEMCHECK_LOG)/*.log 2>/dev/null | grep -q .; then cat $(MEMCHECK_LOG)/*.log; exit 1; fi

# The whole suite built by clang in its own folder: each compiler finds
# warnings the other misses.
test-clang:
	$(NEED) test-clang
	$(CMAKE) -S . -B $(CLANG_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(CLANG_CXX) $(DEV_OPTIONS)
	$(CMAKE) --build $(CLANG_DIR) -j $(JOBS)
	cd $(CLANG_DIR) && ctest --output-on-failure -j $(JOBS)

# A packager's sanitizer build: the flags given the usual way, through
# CMAKE_CXX_FLAGS, so the sanitizers recover and go on (unlike make
# sanitize), one folder each under FLAGS_DIR: with no build type, as a plain
# configure gives it, everything; and with a distribution's -O2 -g, where
# optimisation brings warnings of its own, the library, the programs and
# the tools (the test programs are the same code again, at a cost of minutes).
# Built only; make sanitize runs the suite.
sanitize-flags:
	$(NEED) sanitize-flags
	$(CMAKE) -S . -B $(FLAGS_DIR)/None "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" $(DEV_OPTIONS)
	$(CMAKE) --build $(FLAGS_DIR)/None -j $(JOBS)
	$(CMAKE) -S . -B $(FLAGS_DIR)/RelWithDebInfo -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" -DLUMPEX_TESTS=OFF $(DEV_OPTIONS)
	$(CMAKE) --build $(FLAGS_DIR)/RelWithDebInfo -j $(JOBS)

# clang-tidy (checks in .clang-tidy) and cppcheck over the library, the
# programs, the tools, the benchmarks and the fuzz targets; any finding fails.
# Both read the compile commands of a clang configuration that includes the
# fuzz targets and leaves the tests out; nothing is built.
lint:
	$(NEED) lint
	$(CMAKE) -S . -B $(LINT_DIR) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DLUMPEX_FUZZ=ON \
	  -DLUMPEX_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	sh tools/lint.sh $(LINT_DIR) $(JOBS)

# clang-format over every C++ file (style in .clang-format); format-check
# changes nothing and fails on the first file that differs.
format:
	$(NEED) format
	$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check:
	$(NEED) format
	$(CLANG_FORMAT) --dry-run -Werror $(FORMAT_FILES)

# A sample archive written by the library itself, with its palette written
# beside it as a JASC-PAL file too. lumpex lists it, then extracts it with its
# pictures converted to BMP into a fresh folder. lumpkit lists and checks it,
# converts its pictures to PNG into another fresh folder through the
# archive's own PALETTE entry, and once more through the palette file, which
# must give the same files.
demo: build
	$(BUILD_DIR)/tools/make_sample $(BUILD_DIR)/sample.wad $(BUILD_DIR)/sample.pal
	$(BUILD_DIR)/lumpex -v $(BUILD_DIR)/sample.wad
	rm -rf $(BUILD_DIR)/sample-demo
	$(BUILD_DIR)/lumpex -c -d $(BUILD_DIR)/sample-demo $(BUILD_DIR)/sample.wad
	cat $(BUILD_DIR)/sample-demo/Index.txt
	@echo "The pictures are BMP files in $(BUILD_DIR)/sample-demo/:"
	@cd $(BUILD_DIR)/sample-demo && ls *.bmp
	$(BUILD_DIR)/lumpkit list $(BUILD_DIR)/sample.wad
	$(BUILD_DIR)/lumpkit check $(BUILD_DIR)/sample.wad
	rm -rf $(BUILD_DIR)/sample-png $(BUILD_DIR)/sample-pal
	$(BUILD_DIR)/lumpkit extract -f png -o $(BUILD_DIR)/sample-png $(BUILD_DIR)/sample.wad
	cat $(BUILD_DIR)/sample-png/Index.txt
	$(BUILD_DIR)/lumpkit extract -f png -p $(BUILD_DIR)/sample.pal -o $(BUILD_DIR)/sample-pal $(BUILD_DIR)/sample.wad
	diff -r $(BUILD_DIR)/sample-png $(BUILD_DIR)/sample-pal
	@echo "The pictures are PNG files in $(BUILD_DIR)/sample-png/, the same in $(BUILD_DIR)/sample-pal/:"
	@cd $(BUILD_DIR)/sample-png && ls *.png
	rm -f $(BUILD_DIR)/sample-repacked.wad
	$(BUILD_DIR)/lumpkit pack -o $(BUILD_DIR)/sample-repacked.wad $(BUILD_DIR)/sample-png
	cmp $(BUILD_DIR)/sample.wad $(BUILD_DIR)/sample-repacked.wad
	@echo "Packed back from the PNG files, the archive is byte for byte the sample."
	$(BUILD_DIR)/lumpkit sheet --force -o docs/sample-sheet.png $(BUILD_DIR)/sample.wad

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(WINDOWS_DIR) $(FUZZ_DIR) $(CLANG_DIR) $(FLAGS_DIR) $(LINT_DIR)
