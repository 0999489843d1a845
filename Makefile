# make run   installs what is missing, builds and starts Vuko (ARGS=files)
# make test  installs what is missing, builds, runs every test, then the
#            sanitizer build and its tests
BUILD      ?= build
SAN_BUILD  ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: all deps build run test sanitize install clean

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

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
