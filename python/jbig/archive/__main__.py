"""python3 -m jbig.archive (see jbig.archive)."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
