/*
 * Turns chartpack's options into a filled PackRequest and then decides whether they make sense
 * together. Options come first: take_pack_options hands each one to the PDF, header or request
 * group, which parses its value and writes it to the request. check_pack_form must run after that,
 * because it settles the form of the header from the values already taken, and the later checks
 * read that form. Every step stops at the first refusal, a line starting with "chartpack: ". Two
 * helpers work on files instead: one derives a chart's name from the output's path, the other
 * looks into a file for a chart's text header.
 */
#include "convert/pack_request.h"

#include "common/cli.h"
#include "common/workers.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace {

constexpr int kMaxColors = 127;  // colour values have 7 bits: entry numbers 1 to 127

// A header field's text: one field of a tag's line, so no comma and no line end.
bool header_text_option(const std::string &option, const std::string &value, std::string &field, std::string &error) {
    // An empty text is refused too, so an empty header.name later on means that --name was not
    // given, which settle_form relies on. 0x1A would end the text header early.
    if (value.empty() || value.find_first_of(",\r\n\x1A") != std::string::npos) {
        error = "chartpack: " + option + " takes a text without commas or line ends, not \"" + value + "\"";
        return false;
    }
    field = value;
    return true;
}

// A decimal number from `low` to `high` and nothing after it; with `bare`, nothing before
// its digits either (no blank, no sign).
bool whole_number(const std::string &text, long long low, long long high, bool bare, long long &n) {
    char *end = nullptr;
    n = std::strtoll(text.c_str(), &end, 10);
    // strtoll skips leading blanks and takes a sign by itself, so `bare` has to look at the first
    // character. A minus needs no test here: the bare callers have a `low` of 1 or more, which a
    // negative number fails.
    const bool signed_or_spaced = !text.empty() && (text[0] == '+' || text[0] == ' ');
    return end != text.c_str() && *end == '\0' && n >= low && n <= high && !(bare && signed_or_spaced);
}

// The match is exact, case included: "feet" for --units is refused with the list "METRES, FEET,
// FATHOMS". The list grows as the choices are passed over, so it is whole only when none matched,
// and `field` is untouched then.
bool choice_option(const std::string &option, const std::string &value, std::initializer_list<const char *> choices,
                   std::string &field, std::string &error) {
    std::string list;
    for (const char *choice : choices) {
        if (value == choice) {
            field = value;
            return true;
        }
        list += (list.empty() ? "" : ", ") + std::string(choice);
    }
    error = "chartpack: " + option + " takes " + list + ", not \"" + value + "\"";
    return false;
}

// The options that take a number or a switch, and the request's own (not the header's).
bool take_request_option(PackRequest &request, const std::string &option, const std::string &value,
                         std::string &error) {
    long long n = 0;
    if (option == "--threads") {
        if (!parse_thread_count(value.c_str(), request.threads)) {
            error = "chartpack: --threads takes a number from 1 to " + std::to_string(kMaxThreads) + ", not \"" +
                    value + "\"";
            return false;
        }
        return true;
    }
    if (option == "--colors") {
        // Not bare, so "+12" is taken as 12 here, while --scale and the PDF numbers refuse it.
        if (!whole_number(value, 1, kMaxColors, false, n)) {
            error = "chartpack: --colors takes a number from 1 to 127, not \"" + value + "\"";
            return false;
        }
        request.colours = static_cast<int>(n);
        return true;
    }
    // Switches: being given is enough, and the value is not looked at.
    if (option == "--dither" || option == "--template-palette") {
        (option == "--dither" ? request.dither : request.template_palette) = true;
        return true;
    }
    if (option == "--crs") {
        request.crs = value;
        return true;
    }
    if (option == "--resample") {
        std::string resample;
        if (!choice_option(option, value, {"nearest", "bilinear"}, resample, error)) {
            return false;
        }
        request.bilinear = resample == "bilinear";
        return true;
    }
    if (std::find(std::begin(kControlOptions), std::end(kControlOptions), option) != std::end(kControlOptions)) {
        return take_control_option(request.control, option, value, error);
    }
    if (option == "--north-up") {
        request.control.north_up = true;
        return true;
    }
    if (option == "--bounds") {
        if (!parse_bounds(value.c_str(), request.header.bounds, error)) {
            // The parser's text gets the program's name in front, so that it reads like the other
            // refusals. The flag below is set only once the corners are parsed.
            error = "chartpack: " + error;
            return false;
        }
        request.bounds = true;
        return true;
    }
    error = "chartpack: no option " + option;
    return false;
}

// The string_view makes std::find compare the texts; two plain char pointers would be compared by
// address.
bool is_header_option(std::string_view name) {
    return std::find(std::begin(kHeaderOptions), std::end(kHeaderOptions), name) != std::end(kHeaderOptions);
}

// Expects a name that is_header_option accepts. Whatever has no branch of its own ends up in
// sounding_datum at the bottom, so a name added to kHeaderOptions needs a branch here as well.
bool take_header_option(BoundsHeader &h, const std::string &option, const std::string &value, std::string &error) {
    if (option == "--scale") {
        long long n = 0;
        if (!whole_number(value, 1, INT64_MAX, true, n)) {
            error = "chartpack: --scale takes a whole number, not \"" + value + "\"";
            return false;
        }
        h.scale = n;
        return true;
    }
    if (option == "--units") {
        return choice_option(option, value, {"METRES", "FEET", "FATHOMS"}, h.units, error);
    }
    if (option == "--projection") {
        std::string projection;
        if (!choice_option(option, value, {"mercator", "web-mercator"}, projection, error)) {
            return false;
        }
        h.sphere = projection == "web-mercator";
        // "mercator" leaves `sphere` false, so that flag alone cannot tell that the option was
        // given. The form checks refuse the option itself, whichever projection it named.
        h.sphere_given = true;
        return true;
    }
    std::string &field = option == "--name" ? h.name : option == "--number" ? h.number : h.sounding_datum;
    return header_text_option(option, value, field, error);
}

// The first of `names` among the options given, or nothing.
const GivenOption *first_given(std::span<const GivenOption> options, std::initializer_list<std::string_view> names) {
    // The order is that of the options as given, not of `names`, so a refusal names the option
    // that came first. The pointer leads into the caller's span and lasts no longer than its
    // storage.
    const auto given = std::find_if(options.begin(), options.end(), [&](const GivenOption &o) {
        return std::find(names.begin(), names.end(), o.name) != names.end();
    });
    return given == options.end() ? nullptr : &*given;
}

const GivenOption *first_header_option(std::span<const GivenOption> options) {
    const auto given =
        std::find_if(options.begin(), options.end(), [](const GivenOption &o) { return is_header_option(o.name); });
    return given == options.end() ? nullptr : &*given;
}

std::optional<std::string> refusal(const std::string &text) { return "chartpack: " + text; }

// Which header the request makes: the template's, one from --bounds, or one from where the
// picture lies (pixels in memory lie nowhere).
std::optional<std::string> settle_form(PackRequest &r, const PackInputs &inputs) {
    if (r.bounds && inputs.template_named) {
        return refusal("--bounds makes the header: give the image and the output, no template");
    }
    // Says only that the picture is expected to tell where it lies; nothing is read yet. It is
    // also true for a picture file with control points, so later checks test control.given() where
    // the two differ.
    r.placed = !r.bounds && !inputs.template_named && inputs.picture_file;
    // A picture edited from a template's chart is refused beyond 127 colours, the options named.
    r.reduce_by_default = !inputs.template_named;
    // Has to follow `placed`, which it reads. A plain template form keeps the name empty.
    if ((r.bounds || r.placed || r.control.given()) && r.header.name.empty()) {
        r.header.name = default_chart_name(inputs.output);
    }
    return std::nullopt;
}

// Control points make the header of a picture's chart (a file's, or pixels in memory), and are
// taken in WGS84 Mercator.
std::optional<std::string> refuse_control_clashes(const PackRequest &r, std::span<const GivenOption> options,
                                                  const PackInputs &inputs) {
    const GivenOption *control =
        first_given(options, {"--gcp", "--gcps", "--order", "--max-error", "--border", "--north-up"});
    if (control == nullptr) {
        return std::nullopt;
    }
    if (r.bounds || inputs.template_named) {
        return refusal(control->name + " goes with a picture and its output only: control points make the header " +
                       "(no template, no --bounds)");
    }
    // For example --order 2 with pixels in memory and no points: there is no file beside which
    // points could be found.
    if (!r.control.given() && !r.placed) {
        return refusal(control->name + " goes with control points: give --gcp PX,PY,LAT,LON or --gcps FILE");
    }
    if (!r.control.given()) {
        return std::nullopt;  // the points may lie beside the picture: looked for when it is read
    }
    if (!r.control.gcps.empty() && !r.control.gcps_file.empty()) {
        return refusal("give control points with --gcp or with --gcps FILE, not both");
    }
    if (r.header.sphere_given) {
        return refusal("--projection goes with --bounds only: control points are fitted in Mercator on WGS84");
    }
    // Looks for the option itself rather than a filled r.crs, so --crs with an empty value is
    // refused as well.
    if (first_given(options, {"--crs"}) != nullptr) {
        return refusal(
            "--crs goes with a world file: control points say their own datum (WGS84, a .map file's datum line, a "
            ".points file's #CRS: line)");
    }
    // Only bilinear clashes; an explicit "--resample nearest" passes, since it asks for no mixing
    // of pixels.
    if (r.bilinear && !r.control.north_up) {
        return refusal(
            "--resample goes with --north-up when control points place the picture: the chart keeps the picture's "
            "pixels as they are");
    }
    return std::nullopt;
}

// Options that belong to another form than the request's.
std::optional<std::string> refuse_other_forms(const PackRequest &r, std::span<const GivenOption> options) {
    if (r.placed && r.header.sphere_given) {
        return refusal("--projection goes with --bounds only: a georeferenced picture's CRS says its projection");
    }
    // What remains here is a template, or pixels in memory with nothing to place them. The latter
    // with --name get this refusal, before check_pack_form reaches its own about pixels in memory.
    if (const GivenOption *header = first_header_option(options);
        header && !r.bounds && !r.placed && !r.control.given()) {
        return refusal(header->name + " goes with --bounds or a georeferenced picture only");
    }
    // Pixels in memory are never `placed`, even with control points: --resample with --gcp and
    // --north-up passes the control checks and is refused here for them.
    if (const GivenOption *placing = first_given(options, {"--crs", "--resample"}); placing && !r.placed) {
        return refusal(placing->name + " goes with a georeferenced picture only (two files, no --bounds)");
    }
    // A given viewport is at least 1, so 0 means the option was absent.
    if (!r.placed && r.pdf.viewport > 0) {
        return refusal("--viewport goes with a georeferenced PDF only (two files, no --bounds)");
    }
    if (r.template_palette && (r.bounds || r.placed)) {
        return refusal(
            "--template-palette needs a template: chartpack --template-palette template.kap input "
            "output.kap");
    }
    return std::nullopt;
}

// How the pixels become the chart's colours: one way at a time.
std::optional<std::string> refuse_colour_clashes(const PackRequest &r) {
    if (r.template_palette && r.colours > 0) {
        return refusal("--template-palette and --colors do not go together");
    }
    // Needs --colors itself: the 127 colours of reduce_by_default do not count, as `colours` stays
    // 0 then.
    if (r.dither && r.colours == 0) {
        return refusal("--dither works with --colors N only");
    }
    return std::nullopt;
}

}  // namespace

namespace {

constexpr int kMaxDpi = 2400;

// A PDF picture's options: its page, its rendering, its panel.
std::optional<bool> take_pdf_option(PackRequest::Pdf &pdf, const std::string &option, const std::string &value,
                                    std::string &error) {
    // The result has three states: nothing when the option belongs to another group, true when
    // taken, false when refused with `error` set.
    long long n = 0;
    if (option == "--name") {
        pdf.name_given = true;
        return std::nullopt;  // a header option too
    }
    if (option != "--page" && option != "--dpi" && option != "--viewport" && option != "--antialias") {
        return std::nullopt;
    }
    // Keeps the first PDF option's name; later ones do not replace it.
    pdf.given = pdf.given.empty() ? option : pdf.given;
    if (option == "--antialias") {
        std::string choice;
        if (!choice_option(option, value, {"on", "off"}, choice, error)) {
            return false;
        }
        pdf.antialias = choice == "on";
        return true;
    }
    const long long low = option == "--dpi" ? 10 : 1;
    // INT32_MAX as the upper bound keeps a page or viewport number within the int it is cast to.
    const long long high = option == "--dpi" ? kMaxDpi : INT32_MAX;
    if (!whole_number(value, low, high, true, n)) {
        error = "chartpack: " + option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) +
                ", not \"" + value + "\"";
        return false;
    }
    (option == "--page" ? pdf.page : option == "--dpi" ? pdf.dpi : pdf.viewport) = static_cast<int>(n);
    return true;
}

}  // namespace

bool take_pack_option(PackRequest &request, const std::string &option, const std::string &value, std::string &error) {
    // The condition asks whether the PDF group answered at all, not whether it said true; `*taken`
    // carries the verdict. This group must come first, since it notes --name before the header
    // group stores it.
    if (const std::optional<bool> taken = take_pdf_option(request.pdf, option, value, error)) {
        return *taken;
    }
    return is_header_option(option) ? take_header_option(request.header, option, value, error)
                                    : take_request_option(request, option, value, error);
}

std::optional<std::string> take_pack_options(PackRequest &request, std::span<const GivenOption> options) {
    for (const GivenOption &option : options) {
        std::string error;
        // A refusal leaves the options before it already written in the request.
        if (!take_pack_option(request, option.name, option.value, error)) {
            return error;
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_pack_form(PackRequest &request, std::span<const GivenOption> options,
                                           const PackInputs &inputs) {
    // First, because it sets `placed`, which the checks below read.
    if (auto refused = settle_form(request, inputs)) {
        return refused;
    }
    if (auto refused = refuse_control_clashes(request, options, inputs)) {
        return refused;
    }
    if (auto refused = refuse_other_forms(request, options)) {
        return refused;
    }
    if (!inputs.template_named && !request.bounds && !request.placed && !request.control.given()) {
        return refusal(
            "pixels in memory need a template, --bounds or control points: only a picture's file says where it "
            "lies");
    }
    return refuse_colour_clashes(request);
}

std::string default_chart_name(const std::string &output) {
    std::string name = output;
    const size_t slash = name.find_last_of("/\\");
    name = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Only the last extension goes: "charts/bay.v2.kap" gives "bay.v2". A name that is all
    // extension, ".kap", is kept whole.
    name = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    // A comma would split the header field, so "a,b.kap" becomes "ab". A path ending in a slash
    // leaves nothing and falls to "UNKNOWN".
    name.erase(std::remove(name.begin(), name.end(), ','), name.end());
    return output == "-" || name.empty() ? "UNKNOWN" : name;
}

namespace {

// Whether a line of the text header, up to its end (0x1A) or a byte no text holds (0x00),
// begins with "BSB/" or "NOS/"; `shift` is what a ".NO1" chart adds to each byte.
bool has_chart_line(std::string_view bytes, unsigned shift) {
    std::string text;
    for (const char c : bytes) {
        // Adding 256 first keeps the subtraction from going below zero: with shift 9, byte 75
        // gives (75 + 256 - 9) % 256 = 66, "B", and byte 3 wraps to 250.
        const auto plain = static_cast<char>((static_cast<unsigned char>(c) + 256U - shift) % 256U);
        // Tested after the shift is undone, so a shifted header ends at its own end byte, 0x23.
        // Stopping there keeps the picture data behind the header out of the search.
        if (plain == '\x1A' || plain == '\0') {
            break;
        }
        text += plain;
    }
    // `at` stands on a line's start; find moves it to the line end and ++at past it. After a final
    // line end it equals the text's size, which compare still accepts.
    for (size_t at = 0;; ++at) {
        if (text.compare(at, 4, "BSB/") == 0 || text.compare(at, 4, "NOS/") == 0) {
            return true;
        }
        at = text.find('\n', at);
        if (at == std::string::npos) {
            return false;
        }
    }
}

}  // namespace

bool is_chart_file(const char *path) {
    if (is_standard_stream(path)) {
        // Reading standard input here would use up bytes that the picture's reader needs.
        return false;  // read once, as the picture
    }
    const File fp(bsb_platform::open_file(path, "rb"));
    if (!fp) {
        return false;
    }
    constexpr size_t kHeaderBytes = size_t{1} << 18;  // the text headers of published charts are far shorter
    std::string bytes(kHeaderBytes, '\0');
    // Cut to what was read, so a short file leaves no padding and an empty one gives no text,
    // hence false.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), fp.get()));
    constexpr unsigned kNo1Shift = 9;
    return has_chart_line(bytes, 0) || has_chart_line(bytes, kNo1Shift);
}
