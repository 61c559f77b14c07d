#!/bin/sh
# Fails when a file under src/ includes a room above its own, or a public
# header its room may not use. The rules are those of src/README.md:
#   room         may include (besides itself)
#   host         -
#   format       host's public headers
#   arith        -
#   parallel     format
#   decoder      format arith parallel
#   encoder      format arith parallel
#   tuned        encoder format arith parallel
#   tuned_entry  tuned encoder format arith
#   filter       decoder encoder format arith
#   api          decoder encoder tuned format arith parallel
# Public headers: jbig_filter.h and jbig_host_kernel.h everywhere but arith;
# jbig_tuned.h in tuned, tuned_entry and api; jbig.h in api only.
set -eu
cd "$(dirname "$0")/.."

allowed_rooms() {
  case $1 in
    host | format | arith) echo "" ;;
    parallel) echo "format" ;;
    decoder | encoder) echo "format arith parallel" ;;
    tuned) echo "encoder format arith parallel" ;;
    tuned_entry) echo "tuned encoder format arith" ;;
    filter) echo "decoder encoder format arith" ;;
    api) echo "decoder encoder tuned format arith parallel" ;;
    *) echo "?" ;;
  esac
}

allowed_public() {
  case $1 in
    arith) echo "" ;;
    tuned | tuned_entry) echo "jbig_filter.h jbig_host_kernel.h jbig_tuned.h" ;;
    api) echo "jbig_filter.h jbig_host_kernel.h jbig_tuned.h jbig.h" ;;
    *) echo "jbig_filter.h jbig_host_kernel.h" ;;
  esac
}

contains() {
  for w in $1; do [ "$w" = "$2" ] && return 0; done
  return 1
}

status=0
for dir in src/*/; do
  room=$(basename "$dir")
  rooms=$(allowed_rooms "$room")
  if [ "$rooms" = "?" ]; then
    echo "check_includes: src/$room is not a room of src/README.md" >&2
    status=1
    continue
  fi
  public=$(allowed_public "$room")
  for file in "$dir"*.h "$dir"*.cpp; do
    [ -e "$file" ] || continue
    includes=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    for inc in $includes; do
      case $inc in
        */*)
          target=${inc%%/*}
          [ "$target" = "$room" ] && continue
          if ! contains "$rooms" "$target"; then
            echo "$file: includes $inc: $room may not include $target" >&2
            status=1
          fi
          ;;
        jbig*.h)
          if ! contains "$public" "$inc"; then
            echo "$file: includes $inc: not a public header $room may use" >&2
            status=1
          fi
          ;;
        *)
          # A header of the file's own room, named without its folder.
          if [ ! -e "$dir$inc" ]; then
            echo "$file: includes \"$inc\": name a room's header as ROOM/NAME.h" >&2
            status=1
          fi
          ;;
      esac
    done
  done
done
[ "$status" = 0 ] && echo "check_includes: every include in src/ points down"
exit "$status"
