// Resuming a search into FILE from the record a killed run left.
#pragma once

#include <string>
#include <vector>

#include "resume_record.hpp"
#include "sweep_output.hpp"

// With FILE open and held: checks `record` (its text), the spool and FILE,
// refusing with a message and status 2 where one fails a check (nothing is
// changed) or 1 where one cannot be read; then drops what FILE got after
// the record was made durable, and the spool's tail past its last whole
// entry. `finished` gets the slices the spool holds: those the record
// vouches for, and the whole ones written after it.
int resume_output(const char* path, const std::string& search, const std::string& record,
                  bool lines_per_slice, sweep_output& out, std::vector<slice_entry>& finished);
