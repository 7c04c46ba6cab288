# Writes every block of a README that follows a line "<!-- README test: NAME -->"
# into the folder DIR as NUMBER-NAME (NUMBER two digits, in the README's
# order, spaces in NAME made underscores), with the indentation of its fence
# taken off.
#   awk -v dir=DIR -f readme_blocks.awk README.md
match($0, /^ *<!-- README test: .* -->$/) {
  name = $0; sub(/^ *<!-- README test: /, "", name); sub(/ -->$/, "", name)
  pending = 1; next
}
pending && /^ *```/ {
  indent = $0; sub(/```.*/, "", indent)
  file = sprintf("%s/%02d-%s", dir, ++count, name); gsub(/ /, "_", file)
  printf "" > file; inside = 1; pending = 0; next
}
inside && /^ *```$/ { inside = 0; close(file); next }
inside { line = $0; if (index(line, indent) == 1) line = substr(line, length(indent) + 1); print line >> file }
