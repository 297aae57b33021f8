# Entry points. `make run` starts the app, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps build web native run test test-native test-web test-e2e test-desktop bench clean

deps:
	@scripts/install-deps

web:
	npm run --silent build:web

native: web
	cmake -S native -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build: web native

run: deps build
	@scripts/run

test: deps build
	@scripts/test

bench: deps build
	@scripts/bench

clean:
	rm -rf $(BUILD) public
