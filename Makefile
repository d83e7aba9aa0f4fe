# Two commands for a new machine:
#   make run   install what is missing, build, start the application
#   make test  install what is missing, build, run every test headless
# and for installing it like any other program:
#   make package          the Debian package, in $(BUILD)
#   make test-package     that package installed on this machine and tried
JOBS ?= 2
BUILD ?= build
BUILD_ASAN ?= build-asan

.PHONY: run test build build-asan deps clean package test-package

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

$(BUILD_ASAN)/CMakeCache.txt:
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DQUILLORA_SANITIZE=ON -DQUILLORA_GUI=OFF

build-asan: deps $(BUILD_ASAN)/CMakeCache.txt
	cmake --build $(BUILD_ASAN) -j$(JOBS)

run: build
	$(BUILD)/src/gui/quillora

test: build build-asan
	scripts/run-tests $(BUILD) $(BUILD_ASAN)

package: build
	cd $(BUILD) && cpack -G DEB

test-package: package
	scripts/test-package $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
