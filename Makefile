# The two commands a new user needs: `make run` and `make test`.
.PHONY: run test deps

ARGS ?=

deps:
	@scripts/install-deps.sh

run: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF >/dev/null
	@cmake --build build/release --target vorlane -j $$(nproc)
	@build/release/vorlane $(ARGS)

test: deps
	@scripts/test.sh
