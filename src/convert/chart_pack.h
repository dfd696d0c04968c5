// A chart made from a picture, as chartpack makes it (and the Python module's write): the
// picture's colours (its own, chosen ones or the template's), the header (the template's
// lines or one made from the corners), then the rows, each step checked.
#pragma once

#include "convert/pack_request.h"
#include "image/source.h"

#include <functional>
#include <string>

// Where a warning goes, whole lines, as it arises.
using WarningOut = std::function<void(const std::string &line)>;

// Opening the output empties it: a Failure when it is one of the inputs, or the template is
// standard input.
void refuse_output_over_input(const PackRequest &args, const char *image_path);

// Writes the chart on request.threads threads (settled by the caller). The image and the
// template are read and checked before the output is created; any failure is a Failure.
void pack_chart(ImageSource &picture, const PackRequest &request, const WarningOut &warn);
