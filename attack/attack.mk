# make attack: hostile inputs made at run time against vardello-convert and the window, each run's
# time and peak memory against the budget of a small icon (attack/attack.py). Included by the
# top-level Makefile, whose BUILD, SUDO, deps and build targets it uses.

ATTACK_PACKAGES := python3 time

.PHONY: attack attack-deps

attack-deps: deps
	@missing=$$(for p in $(ATTACK_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

attack: attack-deps build
	python3 attack/attack.py --build $(BUILD)
