#!/bin/sh
# A shell that starts and never writes a thing: no prompt ever reaches the page.
exec cat > /dev/null
