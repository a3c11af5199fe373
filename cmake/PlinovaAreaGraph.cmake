# The area graph: every area under src/ and the areas it uses. A file in an
# area may include headers of its own area and of the areas on its line,
# nothing else (cmake/PlinovaCheckAreaIncludes.cmake checks it on every build
# and as the test AreaIncludes), and its library links exactly those areas.
# Lower areas come first; an area may use only areas above it in this table,
# so the graph has no cycle (checked at configure time).
#
# To let an area use another, add the other's name to the area's USES list.
# TESTS_USE names areas that only the area's test program may include besides
# the area's own uses (fixtures built from a higher area).
#
#            area          areas it uses
plinova_area(platform)
plinova_area(model         USES platform)
plinova_area(ui            USES platform)
plinova_area(engine        USES model platform)
plinova_area(analysis      USES engine model platform)
plinova_area(library       USES analysis engine model ui platform)
plinova_area(diagnostics   USES model platform)
plinova_area(residency     USES engine library diagnostics model platform)
plinova_area(settings      USES residency analysis engine diagnostics model ui platform)
plinova_area(deck          USES analysis engine library model ui platform)
plinova_area(cartwall      USES settings analysis residency engine library model ui platform)
plinova_area(import        USES analysis residency engine library model ui platform)
plinova_area(setlifecycle  USES deck diagnostics residency engine library model ui platform)
plinova_area(packages      USES setlifecycle import library engine model ui platform)
plinova_area(backup        USES packages setlifecycle residency library model ui platform)
plinova_area(app           USES backup packages setlifecycle import cartwall deck settings residency
                                diagnostics library analysis engine ui model platform)

# Test programs' extra uses.
plinova_area_tests(model     TESTS_USE library)
plinova_area_tests(library   TESTS_USE residency)
# The scheduler's tests publish into a real media library.
plinova_area_tests(analysis  TESTS_USE library)
