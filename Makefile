# User entry point: `make` builds, `make test` installs what the build needs,
# builds and runs the whole suite, then the same suite under ASan+UBSan.

PACKAGES := g++ make cmake pkg-config libgtest-dev libexpat1-dev libssl-dev \
            openjdk-17-jdk-headless
JOBS     ?= $(shell nproc 2>/dev/null || echo 4)

.PHONY: all build test test-default test-asan tsan deps clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing missing packages:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; \
	  elif command -v sudo >/dev/null 2>&1; then SUDO="sudo"; \
	  else echo "Missing packages:$$missing; run as root or install sudo to install them." >&2; exit 1; fi; \
	  $$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi

build/default/CMakeCache.txt:
	cmake --preset default

build/asan/CMakeCache.txt:
	cmake --preset asan

build: build/default/CMakeCache.txt
	cmake --build --preset default -j $(JOBS)

test-default: deps build/default/CMakeCache.txt
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

test-asan: deps build/asan/CMakeCache.txt
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test: deps
	$(MAKE) test-default
	$(MAKE) test-asan

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

clean:
	rm -rf build
