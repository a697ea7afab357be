# The two set-up commands: `make run` and `make test`. Both install what is
# missing, configure, build, and then start the client or run every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test setup build clean

setup:
	@bash tools/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@bash tools/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
