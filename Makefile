# make run   — set up if needed, build, start the editor
# make test  — set up if needed, build, run every test
# make bench — build, run the benchmarks and print their tables
BUILD ?= build
STAMP := $(BUILD)/.setup-done

.PHONY: run test bench build setup clean

$(STAMP): scripts/setup package.json package-lock.json
	scripts/setup
	@mkdir -p $(BUILD) && touch $@

setup: $(STAMP)

build: $(STAMP)
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)

run:
ifeq ($(strip $(DISPLAY)$(WAYLAND_DISPLAY)),)
	$(error Tamblet needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set)
endif
	@$(MAKE) --no-print-directory build
	$(BUILD)/tamblet

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 600

bench: build
	@for b in bench/*.bench.mjs; do echo "== $$b"; node $$b || exit 1; done
	@for b in $(BUILD)/*_bench; do [ -x "$$b" ] || continue; echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf $(BUILD)
