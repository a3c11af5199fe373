#include "platform/AtomicTextFileWrite.h"

#include "platform/ChildFileWithin.h"
#include "platform/DurableFileMove.h"

namespace plinova
{
namespace atomictextwrite
{
    // Every line feed not already after a carriage return becomes CR LF.
    juce::String crLfLineEnds (const juce::String& text) { return text.replace ("\r\n", "\n").replace ("\n", "\r\n"); }
} // namespace atomictextwrite

bool writeTextFileAtomically (const juce::File& target, const juce::String& text, juce::String& error)
{
    const auto temp = siblingFileWithin (target, target.getFileNameWithoutExtension() + ".tmp-" + juce::Uuid().toDashedString()
                                                 + target.getFileExtension());
    temp.deleteFile();

    {
        juce::FileOutputStream out (temp, 16384);
        if (out.failedToOpen())
        {
            error = out.getStatus().getErrorMessage();
            if (error.isEmpty())
                error = "could not open " + temp.getFullPathName();
            return false;
        }
        const auto body = atomictextwrite::crLfLineEnds (text);
        const bool written = out.write (body.toRawUTF8(), body.getNumBytesAsUTF8());
        out.flush();
        if (! written || ! out.getStatus().wasOk())
        {
            error = "could not write file body";
            temp.deleteFile();
            return false;
        }
    }

    // rename(2) replaces an existing target in one step, so the old file
    // stays whole until the new one takes its name.
    const bool targetExisted = target.exists();
    if (! moveFileDurably (temp, target))
    {
        error = targetExisted ? "could not replace existing file" : "could not rename temp to destination";
        temp.deleteFile();
        return false;
    }
    return true;
}
} // namespace plinova
