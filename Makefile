# User entry point. `make` installs the Debian packages the build needs and
# builds; `make test` does the same and runs the whole suite, the suite under
# ASan+UBSan and each libFuzzer target, then says in one line what passed
# and what failed; `make demo` builds and runs a guided session of rvtx.

PACKAGES := g++ make cmake pkg-config libgtest-dev libexpat1-dev libssl-dev libsqlite3-dev \
            openjdk-17-jdk-headless openssl clang libclang-rt-14-dev
# Seconds each fuzz target runs in `make test` (`make fuzz FUZZ_SECONDS=600`
# for a longer campaign).
FUZZ_SECONDS ?= 30
JOBS     ?= $(shell nproc 2>/dev/null || echo 4)
# What `make bench` needs besides PACKAGES: the peer XML libraries
# libvantix is measured against.
BENCH_PACKAGES := libxerces-c-dev libxml2-dev libpugixml-dev

.PHONY: all build test test-default test-asan fuzz fuzz-build tsan deps bench demo clean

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

# Configuring needs cmake: the packages come first, even under make -j.
build/default/CMakeCache.txt: | deps
	cmake --preset default

build/asan/CMakeCache.txt: | deps
	cmake --preset asan

build: deps build/default/CMakeCache.txt
	cmake --build --preset default -j $(JOBS)

test-default: deps build/default/CMakeCache.txt
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

test-asan: deps build/asan/CMakeCache.txt
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# Every stage runs even when an earlier one failed; the last line names
# each stage (and each fuzz target) as passed or failed, and make exits
# non-zero when any failed.
test: deps
	@log=$$(mktemp); \
	stage() { name=$$1; shift; \
	  if "$$@"; then echo "passed|$$name" >>"$$log"; else echo "failed|$$name" >>"$$log"; fi; }; \
	stage "default suite" $(MAKE) --no-print-directory test-default; \
	stage "ASan/UBSan suite" $(MAKE) --no-print-directory test-asan; \
	$(MAKE) --no-print-directory fuzz FUZZ_LOG="$$log" || \
	  grep -q "|fuzz " "$$log" || echo "failed|fuzz targets (build)" >>"$$log"; \
	passed=$$(awk -F'|' '$$1 == "passed" { printf "%s%s", sep, $$2; sep = ", " }' "$$log"); \
	failed=$$(awk -F'|' '$$1 == "failed" { printf "%s%s", sep, $$2; sep = ", " }' "$$log"); \
	rm -f "$$log"; echo; \
	if [ -z "$$failed" ]; then echo "make test: all passed: $$passed"; \
	else echo "make test: FAILED: $$failed$${passed:+; passed: $$passed}"; exit 1; fi

# libFuzzer targets, built with clang under ASan+UBSan. Each executable
# named *_fuzz runs for FUZZ_SECONDS on a fresh corpus seeded from the
# folder named in its .seeds file, when it has one.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTIX_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS) --target fuzzers

# With FUZZ_LOG naming a file, a line "passed|fuzz <target>" or
# "failed|fuzz <target>" is appended to it for each target (make test reads
# them).
fuzz: fuzz-build
	@status=0; for f in $$(find build/fuzz -name '*_fuzz' -type f -perm -u+x | sort); do \
	  corpus=$$(mktemp -d); seeds=""; log=$$corpus.log; name=$$(basename "$$f"); \
	  [ -f "$$f.seeds" ] && seeds=$$(cat "$$f.seeds"); \
	  echo "== $$f ($(FUZZ_SECONDS) s)"; \
	  if "$$f" -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=10 \
	       -print_final_stats=1 "$$corpus" $$seeds >"$$log" 2>&1; then tail -n 4 "$$log"; result=passed; \
	  else tail -n 60 "$$log"; echo "FAILED: $$f"; status=1; result=failed; fi; \
	  [ -z "$(FUZZ_LOG)" ] || echo "$$result|fuzz $$name" >>"$(FUZZ_LOG)"; \
	  rm -rf "$$corpus" "$$log"; \
	done; exit $$status

# The benchmarks (Release build in build/bench): libvantix against its peers,
# the loader, the engine module and the client bridge; each prints its
# table at the end. Never part of `make test`.
bench:
	$(MAKE) deps
	$(MAKE) deps PACKAGES="$(BENCH_PACKAGES)"
	cmake -S . -B build/bench -DVANTIX_BENCH=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench -j $(JOBS) --target vantix_bench rvtx_bench
	build/bench/bench/vantix_bench
	build/bench/bench/rvtx_bench
	cmake --build build/bench -j $(JOBS) --target ktdim_bench
	build/bench/bench/ktdim_bench.sh
	cmake --build build/bench -j $(JOBS) --target ktdim_cache_bench
	build/bench/bench/ktdim_cache_bench.sh
	cmake --build build/bench -j $(JOBS) --target moxl_bench && build/bench/bench/moxl_bench
	cmake --build build/bench -j $(JOBS) --target ktdim_latency_bench
	build/bench/bench/ktdim_latency_bench.sh

# A guided run of the remote loader: rvtx hosts the test driver shim and the
# engine peer drives it, in a temporary folder (demo/run_demo.sh).
demo: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	demo/run_demo.sh build/default

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

clean:
	rm -rf build
