# The release date: the day of the newest entry of CHANGELOG.md. Manual pages
# carry it (as SOURCE_DATE_EPOCH for scdoc), so that the same sources give the
# same pages on any day; the Debian changelog carries every entry's day.

# Days from 1970-01-01 to a YYYY-MM-DD day (proleptic Gregorian calendar).
function(parlino_days_since_epoch ymd out)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" m "${ymd}")
  if(NOT m)
    message(FATAL_ERROR "CHANGELOG.md: \"${ymd}\" is not a date (YYYY-MM-DD)")
  endif()
  math(EXPR y "${CMAKE_MATCH_1}")
  math(EXPR mo "1${CMAKE_MATCH_2} - 100")
  math(EXPR d "1${CMAKE_MATCH_3} - 100")
  if(mo LESS 1 OR mo GREATER 12 OR d LESS 1 OR d GREATER 31)
    message(FATAL_ERROR "CHANGELOG.md: \"${ymd}\" is not a date (YYYY-MM-DD)")
  endif()
  # Years counted from March, so that the leap day ends a year.
  if(mo LESS 3)
    math(EXPR y "${y} - 1")
    math(EXPR mo "${mo} + 9")
  else()
    math(EXPR mo "${mo} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${mo} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()

# The newest entry's day of a changelog, "## VERSION (YYYY-MM-DD)".
function(parlino_release_date changelog out_day)
  file(STRINGS "${changelog}" headings REGEX "^## [^ ]+ \\([^)]+\\)$")
  if(NOT headings)
    message(FATAL_ERROR "${changelog} has no entry \"## VERSION (YYYY-MM-DD)\"")
  endif()
  list(GET headings 0 newest)
  string(REGEX REPLACE "^## [^ ]+ \\(([^)]+)\\)$" "\\1" day "${newest}")
  parlino_days_since_epoch("${day}" ignored)  # fails on a malformed day
  set(${out_day} "${day}" PARENT_SCOPE)
endfunction()
