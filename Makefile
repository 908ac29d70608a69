# Thin front end over CMake + Ninja. `make run` boots the kernel in QEMU;
# `make test` builds everything and runs every host, kernel and boot test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DORVEK_WERROR=ON
endif

.PHONY: all deps configure build run test clean

all: build

deps:
	@tools/install-deps

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@tools/run-qemu --kernel $(BUILD)/vmorvek --initrd $(BUILD)/initramfs.cpio -- -append "loglevel=7 earlyprintk=serial,ttyS0,115200"

test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

clean:
	@rm -rf $(BUILD)
