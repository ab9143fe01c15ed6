# The bare extraction as an awk script: for every key line its first 31
# columns, then the first text from column 32 on. Run with LC_ALL=C on input
# with CR LF line ends; it knows no other line rules.
BEGIN { RS = "\r\n"; ORS = ""; pending = 0 }
{
  line = $0
  if (line == "") next
  first = substr(line, 1, 1)
  if (first != " " && first != "%") {
    key = substr(line, 1, 31)
    if (key ~ /[0-9@-Z`-z]/) {
      if (pending) printf "\r\n"
      printf "%s", key
      pending = 1
    }
  }
  if (pending && length(line) > 31) {
    text = substr(line, 32)
    if (text ~ /[0-9@-Z`-z]/) {
      printf "%s\r\n", text
      pending = 0
    }
  }
}
