// What a run is, as text: the search a record describes, and the comments
// that open a file of vectors.
#pragma once

#include <string>

#include "sweep_options.hpp"

// Whether each slice's lines go to the output as it is committed, or the
// output is a total written at the end.
bool writes_lines(report_mode mode);

// What a record must match for a run to resume it.
std::string search_description(const sweep_options& o);

// The comments that open a file of vectors; $readmemh skips them.
std::string vector_header(const sweep_options& o);
