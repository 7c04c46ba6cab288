# Writes the Debian package's changelog from CHANGELOG.md, whose form is:
#
#   ## VERSION               the newest version, dated DATE (the last commit's)
#   ## VERSION (YYYY-MM-DD)  an earlier one, dated midnight UTC of its day
#   - an item                becomes "  * an item"
#     its next lines         indented by two, become indented by four
#
# Blank lines are left out; what stands before the first "##" (the title and
# the introduction) is not part of any version. Any other line stops the
# build, so that a changelog in another form is not packaged half.
#
# Included by CMakeLists.txt, or run for a test as
#   cmake -DMARKDOWN=FILE -DOUTPUT=FILE -DMAINTAINER="NAME <ADDRESS>"
#         -DDATE="Tue, 22 Dec 2026 12:00:00 +0000" -P changelog.cmake

# Seconds since 1970 at midnight UTC of a day of the Gregorian calendar.
function(brevimar_epoch_of_day year month day result)
  # The days before the day, counted from 1 March of year 0, so that the
  # leap day falls at the end of a year.
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400 + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
  math(EXPR seconds "${days} * 86400")
  set(${result} ${seconds} PARENT_SCOPE)
endfunction()

# The date of a changelog's trailer line for a day given as YYYY-MM-DD.
function(brevimar_changelog_date day result)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" valid "${day}")
  if(NOT valid)
    message(FATAL_ERROR "not a date YYYY-MM-DD: ${day}")
  endif()
  set(year "${CMAKE_MATCH_1}")
  set(month "${CMAKE_MATCH_2}")
  set(day_of_month "${CMAKE_MATCH_3}")
  # Leading zeros would make math() read octal.
  string(REGEX REPLACE "^0" "" month "${month}")
  string(REGEX REPLACE "^0" "" day_of_month "${day_of_month}")
  brevimar_epoch_of_day(${year} ${month} ${day_of_month} epoch)
  # string(TIMESTAMP) formats no other time than now or SOURCE_DATE_EPOCH.
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(had_epoch OFF)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(had_epoch ON)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  if(had_epoch)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${result} "${date}" PARENT_SCOPE)
endfunction()

function(brevimar_debian_changelog markdown output maintainer newest_date)
  file(READ "${markdown}" text)
  # Read line by line as a list, with the characters that a list would take
  # for its own ([ and ] group, ; separates) put aside.
  string(REPLACE ";" "@semicolon@" text "${text}")
  string(REPLACE "[" "@open@" text "${text}")
  string(REPLACE "]" "@close@" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(result "")
  set(entry_open OFF)
  set(versions 0)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^## ([^ ]+)( \\(([0-9-]+)\\))?$")
      set(version "${CMAKE_MATCH_1}")
      if(CMAKE_MATCH_3)
        brevimar_changelog_date("${CMAKE_MATCH_3}" date)
      elseif(versions EQUAL 0)
        set(date "${newest_date}")
      else()
        message(FATAL_ERROR "${markdown}:${number}: an earlier version needs its date: ## ${version} (YYYY-MM-DD)")
      endif()
      if(entry_open)
        string(APPEND result "\n -- ${maintainer}  ${trailer_date}\n\n")
      endif()
      string(APPEND result "brevimar (${version}) unstable; urgency=medium\n\n")
      set(trailer_date "${date}")
      set(entry_open ON)
      math(EXPR versions "${versions} + 1")
    elseif(line STREQUAL "")
    elseif(NOT entry_open)
    elseif(line MATCHES "^- (.*)$")
      string(APPEND result "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  ([^ ].*)$")
      string(APPEND result "    ${CMAKE_MATCH_1}\n")
    else()
      message(FATAL_ERROR "${markdown}:${number}: neither a version, an item nor an item's next line: ${line}")
    endif()
  endforeach()
  if(NOT entry_open)
    message(FATAL_ERROR "${markdown}: no version (## VERSION)")
  endif()
  string(APPEND result "\n -- ${maintainer}  ${trailer_date}\n")

  string(REPLACE "@semicolon@" ";" result "${result}")
  string(REPLACE "@open@" "[" result "${result}")
  string(REPLACE "@close@" "]" result "${result}")
  # Written only when it changes, so that what is made from it is not made again.
  set(old "")
  if(EXISTS "${output}")
    file(READ "${output}" old)
  endif()
  if(NOT old STREQUAL result)
    file(WRITE "${output}" "${result}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  brevimar_debian_changelog("${MARKDOWN}" "${OUTPUT}" "${MAINTAINER}" "${DATE}")
endif()
