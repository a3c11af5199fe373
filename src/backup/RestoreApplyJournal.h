#pragma once

#include "backup/BackupBundlePackage.h"
#include "platform/CancelToken.h"

#include <functional>
#include <memory>

namespace plinova
{
// One file a restore touched: the target it wrote, and where the file that
// stood there before now lies (empty when there was none).
struct RestoreRollbackEntry
{
    juce::File target;
    juce::File rollbackFile;
    bool hadOriginal = false;
};

// The journal of one restore apply, "backup-restore-apply.journal" in the
// profile folder: one JSON line naming the restore, then one line for every
// file (or folder) the apply is about to change, written before the change,
// and a commit line with the result once every file is in place. A start
// after a crash reads it and either puts the old files back from their
// ".rollback-" copies or finishes the restore, so the profile is wholly old
// or wholly new. The start reads it a record at a time, and the record a
// crash cut short (the bytes after the last line feed, a character of a path
// cut in two among them) counts as never written. White space around a
// record (a CR before its line feed, where a copy made the line ends CR LF)
// is no part of it. A journal holding a whole record the program did not
// write as it stands is acted on in no way: it is set aside under a name of
// its own, and the start says why.
//
// A preparation for a restore scheduled for the next start (the library's
// media and cache placed by the running program) has a journal of its own,
// "backup-restore-prepare.journal", and is never committed: it belongs to the
// restore once the pending-restore marker names its staging folder, and
// keeps the files it moved aside until that restore has committed (then they
// go) or is given up (then they are put back). A program stopped before the
// marker is written has it undone.
class RestoreApplyJournal
{
public:
    static constexpr const char* fileName = "backup-restore-apply.journal";
    static constexpr const char* preparationFileName = "backup-restore-prepare.journal";

    enum class Step
    {
        apply,
        prepare
    };

    struct Header
    {
        Step step = Step::apply;
        juce::File stagingFolder;
        juce::String packageId;
        juce::File packageFile;
    };

    RestoreApplyJournal();
    ~RestoreApplyJournal(); // closes the file and leaves it for the next start
    RestoreApplyJournal (const RestoreApplyJournal&) = delete;
    RestoreApplyJournal& operator= (const RestoreApplyJournal&) = delete;

    // Creates the journal. Refused while an earlier journal is still there
    // (its restore has not been undone or finished).
    bool begin (const juce::File& journalFile, const Header& header, juce::String& error);
    // Appends one line: written (and handed to the system) before it returns.
    bool record (const RestoreRollbackEntry& entry);
    bool commit (const BackupBundlePackage::ImportResult& result);
    // Why the last write failed (a record longer than a start reads, a
    // write the system refused).
    const juce::String& writeProblem() const noexcept { return problem_; }
    // Deletes the journal: every change it names has been undone.
    void discard();
    bool isOpen() const noexcept;
    const juce::File& file() const noexcept { return file_; }

    struct Recovery
    {
        enum class Outcome
        {
            none,             // no journal
            rolledBack,       // the old files are back
            rollBackIncomplete, // some files could not be put back (named in keptRollbackFiles)
            preparationKept,  // a preparation whose marker was written: it stays, untouched, for the pending restore
            committed,        // every file was in place: finish it with complete()
            heldByLiveProcess, // the process that writes it still runs
            unreadable,       // not a journal the program can read (problem): set aside as setAsideAs, nothing else touched
            stopped           // the stop token was set: left as it is for the next start
        };
        Outcome outcome = Outcome::none;
        BackupBundlePackage::ImportResult result; // of a committed restore
        juce::StringArray keptRollbackFiles;      // could not be put back
        juce::String problem;                     // why it is unreadable
        juce::File setAsideAs;                    // where it now is; empty when it could not be moved
    };

    // What a start does with a journal left behind: undoes an apply that did
    // not commit; reports a committed one (nothing changed yet).
    // `pendingMarker` is the pending-restore marker, which a preparation
    // needs to survive. `stop` is asked between blocks of the file and while
    // a record is parsed (the program is ending): a journal not read to its
    // end, or not undone to its end, stays for the next start.
    static Recovery recover (const juce::File& journalFile, const juce::File& pendingMarker,
                             const CancelToken& stop = {});

    // Finishes a committed restore: deletes the files it moved aside, its
    // staging folder (only below `stagingRoot`), the pending-restore marker
    // that scheduled it (only that one), then the journal. False when that
    // marker could not be deleted (the journal then stays, so the next start
    // finishes it again instead of applying the marker a second time).
    static bool complete (const juce::File& journalFile, const juce::File& pendingMarker,
                          const juce::File& stagingRoot);

    // Settles a preparation whose restore has committed: deletes the files it
    // moved aside, then the journal.
    static void release (const juce::File& journalFile);

    // Undoes a journal that did not commit (a preparation whose restore is
    // given up): every file back, newest first, the staging folder it names
    // removed (only below `stagingRoot`), then the journal. Returns the
    // moved-aside files that could not be put back (they stay, named).
    static juce::StringArray undo (const juce::File& journalFile, const juce::File& stagingRoot);

private:
    struct Writer;
    std::unique_ptr<Writer> writer_;
    juce::File file_;
    juce::String problem_;
};

// Tests: called at each point of a restore where a crash leaves files half
// changed (each journal line, each file moved or copied, the commit, each
// step of finishing). Empty outside tests.
void setRestoreStepHookForTesting (std::function<void()> hook);
void restoreStepReached();
} // namespace plinova
