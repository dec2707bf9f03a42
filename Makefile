# Two commands for a fresh Debian 12 machine: `make demo` and `make test`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# The 32-bit Windows cross build, tested under Wine.
BUILD_WINDOWS ?= build-windows
WINDOWS_TOOLCHAIN := cmake/mingw-w64-i686.cmake
# Every test again with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer (clang),
# and the fuzzers; FUZZ_SECONDS is how long `make fuzz` runs each fuzzer.
BUILD_SANITIZE ?= build-sanitize
FUZZ_SECONDS ?= 60
FUZZERS := $(shell grep -E '^[a-z0-9_]+$$' fuzz/fuzzers.txt)
export ASAN_OPTIONS ?= detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

# The test programs are built for the tests only; TESTING=ON builds them with the rest.
TESTING ?= OFF

.PHONY: all deps deps-demo deps-test configure build install package test test-linux \
        test-sanitize test-windows windows sanitize fuzz demo sample clean

all: build

# The Debian packages each target needs (scripts/install-deps.sh lists them): building and running
# the tool; the demo's sample disc besides; and everything the tests use.
deps:
	@scripts/install-deps.sh --build

deps-demo:
	@scripts/install-deps.sh --build --demo

deps-test:
	@scripts/install-deps.sh --build --demo --test

# $(call configure_build,ON|OFF): $(BUILD) with its test programs or without them. The tests and
# the other targets share the folder: a change of the switch only reconfigures it.
configure_build = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
    -DBUILD_TESTING=$(1) >/dev/null

configure: $(if $(filter ON,$(TESTING)),deps-test,deps)
	@$(call configure_build,$(TESTING))

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# make install [PREFIX=/usr/local] [DESTDIR=...]: PREFIX/bin/tempvmgi, its plug-in in
# PREFIX/lib/tempvmgi/, the manual page and the bash completion.
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, $(BUILD)/tempvmgi_VERSION_ARCH.deb: apt-get install ./$(BUILD)/tempvmgi_*.deb
package: build
	@cd $(BUILD) && cpack -G DEB

# tarnfs_tempvmgi.dll, the test programs and the Windows host, in $(BUILD_WINDOWS)/bin/.
windows: deps-test
	@cmake -S . -B $(BUILD_WINDOWS) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(BUILD_WINDOWS) -j $(JOBS)

test: test-linux test-sanitize test-windows

# Configured here, not through `build`: in `make demo test` that goal is made once, without tests.
test-linux: deps-test
	@$(call configure_build,ON)
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The unit tests, the sample discs and a short run of every fuzzer (label fuzz, about 25 s each,
# side by side with the rest): any sanitizer report fails its test. The format check, which
# compiles nothing, runs in $(BUILD) only; the drive tests' guest is shared with $(BUILD).
sanitize: deps-test
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD_SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DBUILD_TESTING=ON -DTEMPVMGI_SANITIZE=address,undefined -DTEMPVMGI_FUZZ=ON \
	    -DTEMPVMGI_CHECK_FORMAT=OFF \
	    -DTEMPVMGI_DRIVE_GUEST_DIR=$(abspath $(BUILD))/drive/guest >/dev/null
	@cmake --build $(BUILD_SANITIZE) -j $(JOBS)

test-sanitize: sanitize
	@echo "Sanitizer build: every test with ASan, UBSan and LSan, and the fuzzers"
	@cd $(BUILD_SANITIZE) && ctest --output-on-failure -j $(JOBS)
	@cat $(BUILD_SANITIZE)/fuzz/*/summary.txt

# Every fuzzer for FUZZ_SECONDS, side by side; what they add to their corpus stays in the build
# folder (fuzz/corpus/ holds the seeds and the regression inputs only).
fuzz: sanitize
	@status=0; pids=; for f in $(FUZZERS); do \
	    fuzz/run-fuzzer.sh $(BUILD_SANITIZE)/bin/$${f}_fuzzer fuzz/corpus/$$f \
	        $(BUILD_SANITIZE)/fuzz/$$f $(FUZZ_SECONDS) & pids="$$pids $$!"; \
	done; for pid in $$pids; do wait $$pid || status=1; done; exit $$status

# The first run makes a Wine prefix in $(BUILD_WINDOWS)/wineprefix (some seconds, once). The
# tools are looked for when the recipe runs, after deps may have installed them.
test-windows: deps-test
	@if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then \
	    $(MAKE) --no-print-directory windows && \
	    echo "Windows build: running its tests under Wine" && \
	    cd $(BUILD_WINDOWS) && { ctest --output-on-failure -j $(JOBS); status=$$?; \
	        ../windows/run-wine.sh "$$PWD/wineprefix" --stop; exit $$status; }; \
	else \
	    echo "SKIPPED: the Windows build and its tests under Wine:" \
	         "i686-w64-mingw32-g++-posix or wine is missing (scripts/install-deps.sh installs them)"; \
	fi

# The main job on the sample disc: what the plug-in finds on it, the recovered VIDEO_TS folder in
# $(BUILD)/demo/out, and lsdvd (from Debian, not ours) reading that folder as a finalised DVD.
DEMO_IMAGE := $(BUILD)/sample/sample-trackend.img
DEMO_OUT := $(BUILD)/demo/out

demo: build sample
	@echo "== tempvmgi info $(DEMO_IMAGE)"
	@$(BUILD)/bin/tempvmgi info $(DEMO_IMAGE)
	@echo
	@echo "== tempvmgi extract $(DEMO_IMAGE) $(DEMO_OUT)"
	@rm -rf $(DEMO_OUT)
	@$(BUILD)/bin/tempvmgi extract $(DEMO_IMAGE) $(DEMO_OUT)
	@ls -l $(DEMO_OUT)/VIDEO_TS
	@echo
	@echo "== lsdvd $(DEMO_OUT)"
	@lsdvd $(DEMO_OUT) 2>/dev/null | grep -E '^(Title|Longest)'

# Sample images of an unfinalised recorder disc, with their manifest and dvdauthor's reference
# files; rebuilt only when the maker changes (the manifest is written last).
sample: $(BUILD)/sample/manifest.json

$(BUILD)/sample/manifest.json: tools/make-sample-disc | deps-demo
	@tools/make-sample-disc $(BUILD)/sample

clean:
	rm -rf $(BUILD) $(BUILD_WINDOWS) $(BUILD_SANITIZE)
