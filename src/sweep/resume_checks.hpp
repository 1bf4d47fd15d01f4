// Resuming a search into FILE from the record a killed run left.
#pragma once

#include <string>
#include <vector>

#include "resume_record.hpp"
#include "sweep_output.hpp"

// With FILE open and held: checks `record` (its text), the spool and FILE,
// refusing with a message and status 2 where one fails a check (nothing is
// changed) or 1 where one cannot be read; then drops what was written after
// the record was made durable. `finished` gets the slices the spool holds.
int resume_output(const char* path, const std::string& search, const std::string& record,
                  bool lines_per_slice, sweep_output& out, std::vector<slice_entry>& finished);
