# Two commands for a fresh Debian 12 machine: `make demo` and `make test`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo sample clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@$(BUILD)/bin/tempvmgi-plugin-info $(BUILD)/lib/libtarnfs_tempvmgi.so

# Sample images of an unfinalised recorder disc, with their manifest and dvdauthor's reference
# files; rebuilt only when the maker changes (the manifest is written last).
sample: $(BUILD)/sample/manifest.json

$(BUILD)/sample/manifest.json: tools/make-sample-disc | deps
	@tools/make-sample-disc $(BUILD)/sample

clean:
	rm -rf $(BUILD)
