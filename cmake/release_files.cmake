# The files that the Linux packages make from the project's own: the manual
# page, the licence in Debian's copyright format, and CHANGELOG.md as a
# Debian changelog, each written at configure time.

# Writes a file only when its content changes, so that nothing built from it is made again.
function(write_if_changed output content)
  if(EXISTS ${output})
    file(READ ${output} old_content)
    if(old_content STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${output} "${content}")
endfunction()

# Markdown's lines as a CMake list: semicolons, brackets and backslashes,
# which lists take for their own, held as control characters that
# restore_text undoes.
string(ASCII 1 semicolon_mark)
string(ASCII 2 open_mark)
string(ASCII 3 close_mark)
string(ASCII 4 backslash_mark)

function(read_lines file out)
  file(READ ${file} text)
  string(REPLACE "\\" "${backslash_mark}" text "${text}")
  string(REPLACE ";" "${semicolon_mark}" text "${text}")
  string(REPLACE "[" "${open_mark}" text "${text}")
  string(REPLACE "]" "${close_mark}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(restore_text text out)
  string(REPLACE "${semicolon_mark}" ";" text "${text}")
  string(REPLACE "${open_mark}" "[" text "${text}")
  string(REPLACE "${close_mark}" "]" text "${text}")
  string(REPLACE "${backslash_mark}" "\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The first ```sh block under the heading `section` of a Markdown document,
# written for a roff example block (.EX), where backslashes, minus signs and
# a line's leading dot or quote would be roff's own.
function(read_roff_example document section out)
  read_lines(${document} lines)
  set(state before_section)
  set(example "")
  foreach(line IN LISTS lines)
    if(state STREQUAL before_section AND line STREQUAL section)
      set(state before_block)
    elseif(state STREQUAL before_block AND line STREQUAL "```sh")
      set(state in_block)
    elseif(state STREQUAL in_block AND line STREQUAL "```")
      set(state after_block)
    elseif(state STREQUAL in_block)
      string(REPLACE "${backslash_mark}" "\\e" line "${line}")
      string(REPLACE "-" "\\-" line "${line}")
      string(REGEX REPLACE "^([.'])" "\\\\&\\1" line "${line}")
      string(APPEND example "${line}\n")
    endif()
  endforeach()
  if(NOT state STREQUAL after_block)
    message(FATAL_ERROR "${document} has no ```sh block under \"${section}\"")
  endif()
  string(REGEX REPLACE "\n$" "" example "${example}")
  restore_text("${example}" example)
  set(${out} "${example}" PARENT_SCOPE)
endfunction()

# A release's heading in CHANGELOG.md: "## <version> (<yyyy-mm-dd>)".
set(release_heading "^## ([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")

# The newest release's version and date, which the manual page carries.
function(read_latest_release changelog out_version out_date)
  read_lines(${changelog} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "${release_heading}")
      set(${out_version} ${CMAKE_MATCH_1} PARENT_SCOPE)
      set(${out_date} "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${changelog} has no release heading such as \"## 1.0 (2026-12-24)\"")
endfunction()

# A date as a Debian changelog gives it (RFC 5322), at `hour` UTC.
function(rfc5322_date year month day hour out)
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)  # Sakamoto's day-of-week method
  set(week_days Sun Mon Tue Wed Thu Fri Sat)
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month_index "${month} - 1")
  list(GET month_offsets ${month_index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR week_day "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  list(GET week_days ${week_day} week_day_name)
  list(GET month_names ${month_index} month_name)
  if(hour LESS 10)
    set(hour "0${hour}")
  endif()
  set(${out} "${week_day_name}, ${day} ${month_name} ${year} ${hour}:00:00 +0000" PARENT_SCOPE)
endfunction()

# One change as a Debian changelog's item: "  * ", its words wrapped within 80 columns.
function(append_debian_item item out_var)
  set(result "${${out_var}}")
  if(NOT item STREQUAL "")
    string(REGEX REPLACE " +" ";" words "${item}")
    set(line "  *")
    foreach(word IN LISTS words)
      string(LENGTH "${line} ${word}" length)
      if(length GREATER 79 AND NOT line STREQUAL "    ")
        string(APPEND result "${line}\n")
        set(line "    ")
      endif()
      if(line STREQUAL "    ")
        string(APPEND line "${word}")
      else()
        string(APPEND line " ${word}")
      endif()
    endforeach()
    string(APPEND result "${line}\n")
  endif()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# CHANGELOG.md, whose releases hold lists of changes ("- " items, their
# lines after the first indented), as a Debian changelog, the newest first.
function(write_debian_changelog changelog package maintainer output)
  read_lines(${changelog} lines)
  # Releases of one day follow one another by the hour (the oldest at
  # midnight), so that each entry is newer than the one below it.
  set(dates "")
  foreach(line IN LISTS lines)
    if(line MATCHES "${release_heading}")
      list(APPEND dates "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
    endif()
  endforeach()
  set(text "")
  set(item "")
  set(trailer "")
  foreach(line IN LISTS lines)
    if(line MATCHES "${release_heading}")
      append_debian_item("${item}" text)
      set(item "")
      string(APPEND text "${trailer}")
      list(POP_FRONT dates)
      set(hour 0)
      foreach(older IN LISTS dates)
        if(older STREQUAL "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
          math(EXPR hour "${hour} + 1")
        endif()
      endforeach()
      rfc5322_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${hour} date)
      string(APPEND text "${package} (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${date}\n\n")
    elseif(trailer STREQUAL "")
      # The file's title and introduction, before the first release.
    elseif(line MATCHES "^- (.*)$")
      append_debian_item("${item}" text)
      set(item "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  +(.*)$")
      string(APPEND item " ${CMAKE_MATCH_1}")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${changelog}: a release holds only \"- \" items; this line is none: ${line}")
    endif()
  endforeach()
  append_debian_item("${item}" text)
  string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
  string(APPEND text "${trailer}")
  restore_text("${text}" text)
  write_if_changed(${output} "${text}")
endfunction()

# LICENSE's copyright line, "Copyright (c) <years> <holders>".
set(copyright_line "^Copyright \\([cC]\\) (.*)$")

# The years and holders of LICENSE's copyright line.
function(read_copyright license out)
  read_lines(${license} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "${copyright_line}")
      restore_text("${CMAKE_MATCH_1}" copyright)
      set(${out} "${copyright}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${license} has no line \"Copyright (c) <years> <holders>\"")
endfunction()

# LICENSE (a title, the copyright line, then the licence's text) in Debian's
# machine-readable copyright format.
function(write_debian_copyright license package license_name maintainer output)
  read_copyright(${license} copyright)
  read_lines(${license} lines)
  set(in_text FALSE)
  set(body "")
  foreach(line IN LISTS lines)
    if(in_text AND line STREQUAL "")
      string(APPEND body " .\n")
    elseif(in_text)
      string(APPEND body " ${line}\n")
    elseif(line MATCHES "${copyright_line}")
      set(in_text TRUE)
    endif()
  endforeach()
  string(REGEX REPLACE "^ \\.\n" "" body "${body}")
  string(REGEX REPLACE "( \\.\n)+$" "" body "${body}")
  restore_text("${body}" body)
  write_if_changed(${output}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${package}
Upstream-Contact: ${maintainer}

Files: *
Copyright: ${copyright}
License: ${license_name}

License: ${license_name}
${body}")
endfunction()

# A copy of a file compressed as Debian asks: gzip's best, without its name or time.
function(gzip_file input output)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c ${input} OUTPUT_FILE ${output}.new
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${input}")
  endif()
  if(EXISTS ${output})
    file(SHA256 ${output} old_hash)
    file(SHA256 ${output}.new new_hash)
    if(old_hash STREQUAL new_hash)
      file(REMOVE ${output}.new)
      return()
    endif()
  endif()
  file(RENAME ${output}.new ${output})
endfunction()
