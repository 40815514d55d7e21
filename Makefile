# The commands a new user needs: `make run`, `make test` and `make install`.
.PHONY: run test deps install

PREFIX ?= /usr/local

ARGS ?=

deps:
	@scripts/install-deps.sh

run: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF >/dev/null
	@cmake --build build/release --target vorlane -j $$(nproc)
	@build/release/vorlane $(ARGS)

test: deps
	@scripts/test.sh

# The agent with its desktop entry (the vorlane:// handler) and icon under $(PREFIX).
install: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build build/release --target vorlane -j $$(nproc)
	@cmake --install build/release
	@-update-desktop-database $(PREFIX)/share/applications 2>/dev/null
