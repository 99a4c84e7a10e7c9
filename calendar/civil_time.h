// Wall-clock readings of the proleptic Gregorian calendar and their
// arithmetic, free of any time zone.
#pragma once

#include <cstdint>

// A reading of a wall clock (or of a date, at midnight).
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Days since 1970-01-01 of the date `year-month-day` (any year, negative
// before 1970).
std::int64_t daysFromCivil(int year, int month, int day);

// A reading as the seconds it would lie after 1970-01-01 00:00 if it were
// read in UTC: "wall seconds". Wall seconds order readings as a wall clock
// does, and adding 86400 to them moves a reading by one calendar day.
std::int64_t wallSeconds(const CivilTime& time);

// The reading whose wall seconds are `seconds`.
CivilTime civilFromWallSeconds(std::int64_t seconds);

// Midnight at the start of the day that holds `seconds` (wall seconds).
std::int64_t startOfDay(std::int64_t seconds);

inline constexpr std::int64_t kSecondsPerDay = 86400;
