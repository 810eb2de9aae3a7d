# Copies FROM to TO unless TO exists: a player's file is never replaced.
# usage: cmake -DFROM=<file> -DTO=<file> -P copy_missing.cmake
if(NOT EXISTS "${TO}")
  file(COPY_FILE "${FROM}" "${TO}")
endif()
