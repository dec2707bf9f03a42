# Two commands for a fresh Debian 12 machine: `make demo` and `make test`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# The 32-bit Windows cross build, tested under Wine.
BUILD_WINDOWS ?= build-windows
WINDOWS_TOOLCHAIN := cmake/mingw-w64-i686.cmake

.PHONY: all deps configure build test test-linux test-windows windows demo sample clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# tarnfs_tempvmgi.dll, the test programs and the Windows host, in $(BUILD_WINDOWS)/bin/.
windows: deps
	@cmake -S . -B $(BUILD_WINDOWS) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) >/dev/null
	@cmake --build $(BUILD_WINDOWS) -j $(JOBS)

test: test-linux test-windows

test-linux: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The first run makes a Wine prefix in $(BUILD_WINDOWS)/wineprefix (some seconds, once). The
# tools are looked for when the recipe runs, after deps may have installed them.
test-windows: deps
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

$(BUILD)/sample/manifest.json: tools/make-sample-disc | deps
	@tools/make-sample-disc $(BUILD)/sample

clean:
	rm -rf $(BUILD) $(BUILD_WINDOWS)
