/*
 * Builds the texts that describe a finished tile pyramid by joining strings, with no JSON library
 * in between. The public functions take the same summary, metadata and encoding, and share small
 * helpers for numbers, bounds, centre and tile size, so the forms agree with one another. Each
 * free text must pass through the escaper of the place it lands in: json_text inside JSON,
 * html_text inside the page's markup. The chart index is the exception: it is JSON already and
 * goes in as a value, not as a quoted string. Nothing here keeps state or writes a file; the
 * callers get strings.
 */
#include "tiles/output.h"

#include "tiles/grid.h"

#include <cstdio>
#include <string>

// The viewer page, carried in the program (made at build time from web/).
extern const unsigned char kViewerPage[];
// The page's length in bytes: viewer_page copies by this count and does not look for a closing
// zero.
extern const size_t kViewerPage_size;

namespace {

// A JSON string: quotes, backslashes and control bytes escaped; other bytes as they are.
std::string json_text(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        // Taken unsigned before the range test: where char is signed, a UTF-8 byte such as 0xC3
        // would be negative, pass as less than 0x20 and be escaped as a control byte.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
        } else if (c == '<') {
            out += "\\u003c";  // the page's script cannot be ended by a name
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// JSON text carried in the page's script: no "</script>" can end it early.
std::string page_json(const std::string &json) {
    std::string out;
    for (const char c : json) {
        if (c == '<') {
            out += "\\u003c";
        } else if (c != '\n') {
            out += c;
        }
    }
    return out;
}

// Text for the page's markup. One pass over the source, so the '&' of an entity just written is
// not escaped again: "A & <B" becomes "A &amp; &lt;B".
std::string html_text(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A fixed six decimals, never an exponent: -122.5 gives "-122.500000". A millionth of a degree is
// about 0.1 m of latitude.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// A tile size other than 256 named as the JSON's "tilesize" (MapLibre's sources read it).
std::string tile_size_json(const TileEncoding &encoding) {
    // The leading comma lets callers append this straight after a field; it must not come first in
    // an object. At the default size nothing is added, at 512 it gives , "tilesize": 512.
    return encoding.size == kTileSize ? "" : ", \"tilesize\": " + std::to_string(encoding.size);
}

// West, south, east, north without brackets: the JSON callers add "[" and "]", while the MBTiles
// row takes the bare list.
std::string bounds_text(const PyramidSummary &s) {
    return number(s.box.west) + "," + number(s.box.south) + "," + number(s.box.east) + "," + number(s.box.north);
}

// Longitude, latitude and zoom, again without brackets. The zoom is the least one, at which the
// centre's chart is meant to be drawn.
std::string center_text(const PyramidSummary &s, const TileMetadata &meta) {
    return number(meta.center.lon) + "," + number(meta.center.lat) + "," + std::to_string(s.min_zoom);
}

// The tile sets' tags as a JSON array.
std::string palettes_json(const TileMetadata &meta) {
    std::string json = "[";
    for (const std::string &tag : meta.palettes) {
        // The opening bracket alone makes the size 1, so a greater size means a tag is in already
        // and a comma is due.
        json += (json.size() > 1 ? ", " : "") + json_text(tag);
    }
    return json + "]";
}

// The page's settings: what web/index.html reads.
std::string page_settings(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding) {
    // Placed in the page's script, so the name, attribution and tags go through json_text and the
    // chart index through page_json. With no chart index the value is null, as an empty one would
    // leave the object malformed.
    return "{\"name\": " + json_text(meta.name) + ", \"bounds\": [" + bounds_text(summary) +
           "], \"minzoom\": " + std::to_string(summary.min_zoom) +
           ", \"maxzoom\": " + std::to_string(summary.max_zoom) + ", \"attribution\": " + json_text(meta.attribution) +
           ", \"extension\": \"" + tile_format_extension(encoding.format) + "\"" + tile_size_json(encoding) +
           ", \"palettes\": " + palettes_json(meta) +
           ", \"charts\": " + (meta.charts.empty() ? std::string("null") : page_json(meta.charts)) + "}";
}

// Where a folder's first tile set lies.
std::string tile_path(const TileMetadata &meta, const std::string &extension) {
    // With two or more palettes each set has a folder named by its tag, and the first stands for
    // all: tags DAY and NGT give DAY/{z}/{x}/{y}.png. With one or none there is no folder.
    return (meta.palettes.size() > 1 ? meta.palettes[0] + "/" : std::string()) + "{z}/{x}/{y}." + extension;
}

}  // namespace

// The tile address is relative, with no host or leading slash. Attribution is left out when empty,
// so the closing brace is added only after that choice.
std::string tile_json(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding) {
    const std::string extension = tile_format_extension(encoding.format);
    std::string json = "{\"tilejson\": \"3.0.0\", \"name\": " + json_text(meta.name) +
                       ", \"description\": " + json_text(meta.description) + ", \"version\": \"1.0.0\"" +
                       ", \"scheme\": \"xyz\", \"tiles\": [\"" + tile_path(meta, extension) + "\"], \"format\": \"" +
                       extension + "\"" + tile_size_json(encoding) +
                       ", \"type\": \"overlay\", \"minzoom\": " + std::to_string(summary.min_zoom) +
                       ", \"maxzoom\": " + std::to_string(summary.max_zoom) + ", \"bounds\": [" + bounds_text(summary) +
                       "], \"center\": [" + center_text(summary, meta) + "]";
    if (!meta.attribution.empty()) {
        json += ", \"attribution\": " + json_text(meta.attribution);
    }
    return json + "}\n";
}

std::string viewer_page(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding) {
    std::string page(reinterpret_cast<const char *>(kViewerPage), kViewerPage_size);
    const std::string settings = page_settings(summary, meta, encoding);
    // Each mark is replaced once, at its first place, and the title goes before the settings. A
    // page without a mark is left as it is, with no error. The title is escaped as HTML; the
    // settings come already escaped for a script.
    for (const auto &[mark, text] : {std::pair<std::string, std::string>{"@TITLE@", html_text(meta.name)},
                                     std::pair<std::string, std::string>{"@SETTINGS@", settings}}) {
        const size_t at = page.find(mark);
        if (at != std::string::npos) {
            page.replace(at, mark.size(), text);
        }
    }
    return page;
}

// Zooms are numbers here and bounds and centre are arrays, where mbtiles_metadata gives all of
// them as text. The chart index is put in unquoted, so it must be whole, valid JSON or the entire
// metadata is spoiled.
std::string pmtiles_metadata(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding) {
    std::string json = "{\"name\": " + json_text(meta.name) + ", \"description\": " + json_text(meta.description);
    if (!meta.attribution.empty()) {
        json += ", \"attribution\": " + json_text(meta.attribution);
    }
    return json + ", \"version\": \"1\", \"type\": \"overlay\", \"format\": \"" +
           tile_format_extension(encoding.format) + "\"" + tile_size_json(encoding) +
           ", \"minzoom\": " + std::to_string(summary.min_zoom) + ", \"maxzoom\": " + std::to_string(summary.max_zoom) +
           ", \"bounds\": [" + bounds_text(summary) + "], \"center\": [" + center_text(summary, meta) + "]" +
           (meta.charts.empty() ? std::string() : ", \"charts\": " + meta.charts) + "}\n";
}

std::vector<std::pair<std::string, std::string>> mbtiles_metadata(const PyramidSummary &summary,
                                                                  const TileMetadata &meta,
                                                                  const TileEncoding &encoding) {
    // Values are plain strings, not escaped: each is a row's whole value and not a piece of JSON.
    // The chart index is thus its text as it stands, and its row is present even when empty,
    // unlike the attribution's.
    std::vector<std::pair<std::string, std::string>> fields = {{"name", meta.name},
                                                               {"format", tile_format_extension(encoding.format)},
                                                               {"bounds", bounds_text(summary)},
                                                               {"center", center_text(summary, meta)},
                                                               {"minzoom", std::to_string(summary.min_zoom)},
                                                               {"maxzoom", std::to_string(summary.max_zoom)},
                                                               {"type", "overlay"},
                                                               {"version", "1"},
                                                               {"description", meta.description},
                                                               {"charts", meta.charts}};
    if (!meta.attribution.empty()) {
        fields.emplace_back("attribution", meta.attribution);
    }
    return fields;
}
