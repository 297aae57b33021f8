# Entry points. `make run` starts the app, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps build web native package run test sanitize bench clean

deps:
	@scripts/install-deps

web:
	npm run --silent build:web

native: web
	cmake -S native -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

build: web native

# build/orvexline_<version>_amd64.deb, from the same install as `cmake --install`.
package: build
	cd $(BUILD) && cpack -G DEB

run: deps build
	@scripts/run

test: deps build package
	@scripts/test

# The native suites again in a build with AddressSanitizer and UBSan.
sanitize: deps web
	cmake -S native -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)-sanitize -j $(JOBS) -- --no-print-directory
	ASAN_OPTIONS=fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=$(CURDIR)/native/tests/lsan.supp \
	  ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS) --timeout 300

bench: deps build
	@scripts/bench

clean:
	rm -rf $(BUILD) public
