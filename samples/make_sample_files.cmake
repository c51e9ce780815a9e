# Writes the sample package's data files into DIRECTORY: small texts made here, so the sample
# carries no file that cannot be read.
file(WRITE "${DIRECTORY}/readme.txt"
     "This is the sample package of sfx-stub.\r\n"
     "Its setup.exe shows what it received and the files extracted beside it.\r\n")

set(squares "n,n squared\r\n")
foreach(n RANGE 1 64)
  math(EXPR square "${n} * ${n}")
  string(APPEND squares "${n},${square}\r\n")
endforeach()
file(WRITE "${DIRECTORY}/data/squares.csv" "${squares}")

file(WRITE "${DIRECTORY}/data/more/notes.txt"
     "A file two directories down: the stub creates the directories it needs.\r\n")
