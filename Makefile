# make run   installs what is missing, builds and starts Vuko (ARGS=files)
# make test  installs what is missing, builds, runs every test, then the
#            sanitizer build and its tests, the bounded fuzz run and the
#            ThreadSanitizer run
BUILD      ?= build
SAN_BUILD  ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
# seconds per fuzz target
FUZZ_TIME  ?= 20
# the threading tests: worker, rendering, playback, bridge and semaphores
TSAN_TESTS ?= ^(host_worker|host_save|screen_render|vuko_test_waveform|playback_.*|platform_bridge|platform_core|engine_concurrency|peaks_concurrency|peaks_build|engine_window_requests|processors_clipboard|processors_clipboard_progress|history_engine|processors_block_service|processors_volume|recovery_engine)$$

.PHONY: all deps build run test sanitize fuzz tsan install clean

all: build

deps:
	@./tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/Vuko $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	$(MAKE) sanitize

sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVUKO_SANITIZE=address,undefined
	cmake --build $(SAN_BUILD) -j$(JOBS)
	cd $(SAN_BUILD) && ctest -L sanitize --output-on-failure -j$(JOBS)
	$(MAKE) fuzz
	$(MAKE) tsan

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVUKO_SANITIZE=address,undefined,fuzzer-no-link -DVUKO_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target vuko-fuzz
	./tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TIME)

tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUKO_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target \
	  $$(cd $(TSAN_BUILD) && ctest -N -R '$(TSAN_TESTS)' | sed -n 's/^ *Test *#[0-9]*: //p')
	cd $(TSAN_BUILD) && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/platform/tsan.supp \
	  ctest -R '$(TSAN_TESTS)' --output-on-failure -j$(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
