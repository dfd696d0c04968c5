// A page's LGIDict as the PDF module copies it, read into viewports or refused by name: a
// Mercator panel by Registration, a geographic one by CTM, a Mercator with a false easting,
// and what is refused (a point of more than four numbers, another Type, a Projection entry
// not read, a catalog's of several pages, one broken panel of two, an empty array).
#include "geo/pdf_lgidict.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Kind = PdfValue::Kind;

// Names are held without their slash, as the refusal that prints /Page for name("Page") shows,
// while the keys of projection_entries carry it, as in "/Datum".
PdfValue name(const std::string &text) { return {Kind::kName, 0.0, text, {}}; }
PdfValue text(const std::string &value) { return {Kind::kString, 0.0, value, {}}; }
PdfValue numbers(const std::vector<double> &values) {
    PdfValue array{Kind::kArray, 0.0, "", {}};
    for (const double v : values) {
        array.items.push_back({Kind::kNumber, v, "", {}});
    }
    return array;
}

// Mercator on WGS84, 100 x 100 points of page a metre a point from the CRS's origin.
PdfLgiPanel mercator_panel() {
    // Valid as it stands, so a case that changes one thing is refused, or read differently, for
    // that thing alone.
    PdfLgiPanel p;
    p.kind = Kind::kDictionary;
    p.type = name("LGIDict");
    p.projection.kind = Kind::kDictionary;
    // The order matters to the cases: the geographic one replaces entry 1, the ProjectionType, by
    // its index.
    p.projection_entries = {{"/Datum", name("WGE")}, {"/ProjectionType", text("MC")}};
    // Each point is page x y, then X Y. The three are not on one line, so they fix the whole
    // affine transform: page (100, 0) lies at X 100, Y 0.
    p.registration = {
        Kind::kArray, 0.0, "", {numbers({0, 0, 0, 0}), numbers({100, 0, 100, 0}), numbers({0, 100, 0, 100})}};
    p.neatline = numbers({0, 0, 100, 0, 100, 100, 0, 100});
    return p;
}

PdfPageFacts page_of(std::vector<PdfLgiPanel> panels) {
    PdfPageFacts f;
    f.pages = 1;
    // Larger than the Neatline, so a viewport's bbox of 0 0 100 100 can't have come from the crop
    // box.
    const double crop[4] = {0, 0, 200, 200};
    std::copy(crop, crop + 4, f.crop);
    // Kept apart from the panels: a case that clears them still has a page with an LGIDict, only
    // an empty one.
    f.lgidict = true;
    f.lgidict_panels = std::move(panels);
    return f;
}

struct LgiCase {
    const char *name;
    std::function<void(PdfPageFacts &)> change;
    std::string refusal;  // empty: read
    long long epsg = 0;   // the viewport's, when read; 0 with `wkt_begins`
    std::string wkt_begins;
    double lat = 0.0;  // the first GPTS: the Neatline's lower left corner
    double lon = 0.0;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name. The suite below
// has no name generator, so its tests are numbered.
void PrintTo(const LgiCase &c, std::ostream *os) { *os << c.name; }

class LgiDict : public testing::TestWithParam<LgiCase> {};

TEST_P(LgiDict, ReadOrRefusedByName) {
    const LgiCase &c = GetParam();
    PdfPageFacts facts = page_of({mercator_panel()});
    c.change(facts);
    read_lgidict(facts);
    EXPECT_EQ(facts.lgidict_refusal, c.refusal);
    // A refusal leaves no viewport at all, even where an earlier panel of the same page was good.
    if (!c.refusal.empty()) {
        EXPECT_TRUE(facts.viewports.empty());
        return;
    }
    ASSERT_EQ(facts.viewports.size(), 1U);
    const PdfViewport &v = facts.viewports[0];
    EXPECT_EQ(v.measure_subtype, "GEO");
    EXPECT_EQ(v.epsg, c.epsg);
    // With wkt_begins empty this compares two empty strings and holds for whatever the wkt is.
    EXPECT_EQ(v.wkt.substr(0, c.wkt_begins.size()), c.wkt_begins);
    EXPECT_EQ(v.bbox.values, (std::vector<double>{0, 0, 100, 100}));
    // Four corners, a latitude and a longitude each. It must stop the test here, as the lines
    // below index the values.
    ASSERT_EQ(v.gpts.values.size(), 8U);
    EXPECT_NEAR(v.gpts.values[0], c.lat, 1e-9);
    EXPECT_NEAR(v.gpts.values[1], c.lon, 1e-9);
}

// An empty std::function would throw when the test calls it, so the unchanged case needs a
// callable that does nothing.
const auto kNoChange = [](PdfPageFacts &) {};

// The zeros are never compared, since the test returns once the refusal has matched.
LgiCase refused(const char *name, std::function<void(PdfPageFacts &)> change, std::string refusal) {
    return {name, std::move(change), std::move(refusal), 0, "", 0.0, 0.0};
}

INSTANTIATE_TEST_SUITE_P(
    Panels, LgiDict,
    testing::Values(
        LgiCase{"mercator_by_registration", kNoChange, "", 3395, "", 0.0, 0.0},
        LgiCase{"geographic_by_ctm",
                [](PdfPageFacts &f) {
                    PdfLgiPanel &p = f.lgidict_panels[0];
                    p.projection_entries[1].second = name("GEOGRAPHIC");
                    p.registration = {};
                    // X = 0.01 x - 70 and Y = 0.01 y + 40, so the corner at page (0, 0) is
                    // longitude -70, latitude 40.
                    p.ctm = numbers({0.01, 0, 0, 0.01, -70, 40});
                },
                "", 4326, "", 40.0, -70.0},
        LgiCase{"false_easting_as_text",
                [](PdfPageFacts &f) {
                    // The origin's X of 0 is then 500000 m west of the central meridian: -500000 /
                    // 6378137 radians, about -4.49 degrees.
                    f.lgidict_panels[0].projection_entries.insert(f.lgidict_panels[0].projection_entries.begin(),
                                                                  {"/FalseEasting", text("500000")});
                },
                "", 0, "+proj=merc +lon_0=0 +k_0=1 +x_0=500000 ", 0.0,
                -500000 / 6378137.0 * 180 / 3.14159265358979323846},
        refused(
            "a_point_of_five_numbers",
            [](PdfPageFacts &f) {
                f.lgidict_panels[0].registration.items[1] = numbers({100, 0, 100, 0, 7});
            },
            "its LGIDict is not read: its Registration is not points of four numbers (page x y, then X Y), three "
            "or more"),
        refused(
            "another_type", [](PdfPageFacts &f) { f.lgidict_panels[0].type = name("Page"); },
            "its LGIDict is not read: its Type is /Page, not /LGIDict"),
        refused(
            "a_projection_entry_not_read",
            [](PdfPageFacts &f) { f.lgidict_panels[0].projection_entries.emplace_back("/Zone", text("18")); },
            "its LGIDict is not read: its Projection has /Zone, which is not read"),
        refused(
            "a_catalogs_of_two_pages",
            [](PdfPageFacts &f) {
                f.lgidict_of_catalog = true;
                f.pages = 2;
            },
            "its catalog's LGIDict does not say which of its 2 pages it is of"),
        refused(
            "the_second_of_two_flat",
            [](PdfPageFacts &f) {
                f.lgidict_panels.push_back(mercator_panel());
                // All three corners have y = 0, so the ring encloses nothing. The refusal counts
                // panels from one, hence LGIDict 2 for index 1.
                f.lgidict_panels[1].neatline = numbers({0, 0, 100, 0, 50, 0});
            },
            "its LGIDict 2 is not read: its Neatline has no area"),
        refused(
            "an_empty_array", [](PdfPageFacts &f) { f.lgidict_panels.clear(); },
            "its LGIDict is not read: it is an empty array")));

}  // namespace
