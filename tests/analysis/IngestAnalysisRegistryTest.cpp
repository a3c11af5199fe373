/*
 * Checks the registry that maps analysis ids to descriptors and, where there is one, to the
 * producer that does the work. A descriptor can be registered alone and a producer can join it
 * later, provided the two agree. The tests cover the built-in set, duplicates, invalid descriptors
 * and that later joining. The last test calls the no-op producer directly, without a registry.
 */
#include <gtest/gtest.h>

#include "analysis/BpmAnalysisProducer.h"
#include "analysis/IngestAnalysisNoopProducer.h"
#include "analysis/IngestAnalysisRegistry.h"
#include "common/TestSupport.h"

namespace plinova
{
namespace
{
// A producer answering a fixed descriptor.
class DescribedProducer : public IngestAnalysisProducer
{
public:
    // Taking the descriptor from outside lets a test offer the registry invalid or conflicting
    // ones; analyse is there only to satisfy the interface.
    explicit DescribedProducer (IngestAnalysisDescriptor d) : d_ (std::move (d)) {}
    IngestAnalysisDescriptor descriptor() const override { return d_; }
    IngestAnalysisOutput analyse (const IngestAnalysisJob&, const IngestAnalysisCancel&) override
    {
        return makeReadyScalarOutput ("{}");
    }

private:
    IngestAnalysisDescriptor d_;
};

using Class = IngestAnalysisOutputClass;
} // namespace

TEST (IngestAnalysisRegistryTest, BuiltinRegistrationAnswersSixThenZeroAndListsInIdOrder)
{
    IngestAnalysisRegistry registry;
    // The return value counts what was newly added, so a repeated call finds the six ids taken and
    // answers 0.
    EXPECT_EQ (registerBuiltinIngestAnalysisProducers (registry), 6);
    EXPECT_EQ (registerBuiltinIngestAnalysisProducers (registry), 0);

    const auto list = registry.listDescriptors();
    // In id order the plinova.analysis entries come before plinova.auto-trim, because n sorts
    // before u.
    const std::vector<std::tuple<juce::String, int, Class>> expected {
        { "plinova.analysis.bpm", 1, Class::Scalar },   { "plinova.analysis.key", 1, Class::Scalar },
        { "plinova.analysis.stems", 1, Class::Artifacts }, { "plinova.auto-trim", 2, Class::Regions },
        { "plinova.loudness", 1, Class::Scalar },       { "plinova.waveform", 3, Class::Artifacts },
    };
    // This must stop the test on a mismatch, since the loop indexes expected by the size of list.
    ASSERT_EQ (list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ (list[i].id, std::get<0> (expected[i]));
        EXPECT_EQ (list[i].version, std::get<1> (expected[i]));
        EXPECT_EQ (list[i].outputClass, std::get<2> (expected[i]));
    }
    EXPECT_NE (registry.findProducer ("plinova.analysis.bpm"), nullptr);
    EXPECT_NE (registry.findProducer ("plinova.analysis.key"), nullptr);
    // Descriptors alone have no producer.
    EXPECT_EQ (registry.findProducer ("plinova.analysis.stems"), nullptr);
    EXPECT_EQ (registry.findDescriptor ("plinova.waveform")->displayName, "Plinova Waveform Peaks");
    EXPECT_FALSE (registry.findDescriptor ("plinova.nothing").has_value());
}

TEST (IngestAnalysisRegistryTest, ASecondProducerOfAnIdIsRefusedAndTheFirstStays)
{
    IngestAnalysisRegistry registry;
    // Both producers are of the same class and have equal descriptors, so only the pointer
    // comparison below can tell which one was kept.
    auto first = std::make_shared<BpmAnalysisProducer>();
    EXPECT_TRUE (registry.registerProducer (first));
    EXPECT_FALSE (registry.registerProducer (std::make_shared<BpmAnalysisProducer>()));
    EXPECT_EQ (registry.findProducer ("plinova.analysis.bpm"), first);
    EXPECT_FALSE (registry.registerProducer (nullptr));
}

TEST (IngestAnalysisRegistryTest, RegistrationChecksDescriptors)
{
    IngestAnalysisRegistry registry;
    const IngestAnalysisDescriptor good { "x.a", 1, Class::Scalar, "A" };
    EXPECT_TRUE (registry.registerDescriptor (good));
    EXPECT_FALSE (registry.registerDescriptor (good)) << "an existing id is refused even when equal";

    // Version 0, an empty id and an empty display name are each refused on both ways in. None of
    // them uses x.a, so the refusal cannot come from a duplicate id.
    for (const auto& bad : { IngestAnalysisDescriptor { "x.b", 0, Class::Scalar, "B" },
                             IngestAnalysisDescriptor { "", 1, Class::Scalar, "B" },
                             IngestAnalysisDescriptor { "x.b", 1, Class::Scalar, "" } })
    {
        EXPECT_FALSE (registry.registerDescriptor (bad)) << bad.id << " v" << bad.version;
        EXPECT_FALSE (registry.registerProducer (std::make_shared<DescribedProducer> (bad)));
    }
    EXPECT_TRUE (registry.registerDescriptor ({ "x.c", 1, (Class) 7, "C" })) << "any output class is accepted";

    // A producer must agree with a descriptor registered earlier.
    EXPECT_FALSE (registry.registerProducer (std::make_shared<DescribedProducer> (
        IngestAnalysisDescriptor { "x.a", 2, Class::Scalar, "A2" })));
    EXPECT_FALSE (registry.registerProducer (std::make_shared<DescribedProducer> (
        IngestAnalysisDescriptor { "x.a", 1, Class::Regions, "A2" })));
    // A refused producer leaves nothing behind: x.a still has no producer and keeps its first
    // display name.
    EXPECT_EQ (registry.findProducer ("x.a"), nullptr);
    EXPECT_EQ (registry.findDescriptor ("x.a")->displayName, "A");

    // Version and output class must match, the display name need not: the producer's name replaces
    // the earlier one.
    EXPECT_TRUE (registry.registerProducer (std::make_shared<DescribedProducer> (
        IngestAnalysisDescriptor { "x.a", 1, Class::Scalar, "Producer's name" })));
    EXPECT_EQ (registry.findDescriptor ("x.a")->displayName, "Producer's name");
}

TEST (IngestAnalysisRegistryTest, NoopProducer)
{
    NoopIngestAnalysisProducer noop;
    test::TempFolder temp;
    const auto existing = temp.file ("a.wav");
    existing.replaceWithText ("x");

    IngestAnalysisJob job;
    job.mediaPath = existing.getFullPathName();
    // The file exists, so the failure comes from the empty asset id alone.
    auto out = noop.analyse (job, {});
    EXPECT_EQ (out.status, IngestAnalysisStatus::Failed);
    EXPECT_EQ (out.error, "missing media asset id");

    job.mediaAssetId = "media_1";
    // The path is not checked: with an id set, even a file that does not exist gives Ready.
    job.mediaPath = "/no/such/file.wav";
    out = noop.analyse (job, {});
    EXPECT_EQ (out.status, IngestAnalysisStatus::Ready);
    EXPECT_EQ (out.scalarJson, "{\"producer\":\"plinova.analysis.noop\",\"status\":\"noop-ready\"}");

    out = noop.analyse (job, [] { return true; });
    EXPECT_EQ (out.status, IngestAnalysisStatus::Canceled);
    EXPECT_EQ (out.error, "canceled before no-op analysis");
    // An empty callback counts as not cancelled, which is why callers may pass {}.
    EXPECT_FALSE (isCancelRequested ({}));
}
} // namespace plinova
