#include "ui/FileChooserDialog.h"
#include "ui/WindowFirstShow.h"

#include "platform/ChildFileWithin.h"

namespace plinova
{
juce::File chooserFileForText (const juce::File& folder, const juce::String& text)
{
    if (text.isEmpty() || folder.getFullPathName().isEmpty())
        return {};
    if (! text.containsChar ('/'))
        return childFileNamed (folder, text);

    // A path typed into the box: from the root when it begins with "/", else
    // from the folder shown, one name at a time, so no piece is read as a
    // home folder.
    auto file = text.startsWithChar ('/') ? juce::File ("/") : folder;
    for (const auto& piece : juce::StringArray::fromTokens (text, "/", {}))
    {
        if (piece.isEmpty() || piece == ".")
            continue;
        file = piece == ".." ? file.getParentDirectory() : childFileNamed (file, piece);
    }
    return file;
}

ChooserStart chooserStartFor (const juce::File& start, bool saveMode)
{
    if (start.getFullPathName().isEmpty())
        return { juce::File::getSpecialLocation (juce::File::userHomeDirectory), {} };
    if (start.isDirectory())
        return { start, {} };

    auto folder = start.getParentDirectory();
    while (! folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    // A name to open is kept only when it is there; a folder that is not there
    // is not a name to open either.
    const bool keepName = saveMode || start.existsAsFile();
    return { folder, keepName ? start.getFileName() : juce::String() };
}

namespace
{
juce::TextEditor* fileBoxOf (juce::FileBrowserComponent& browser)
{
    // The browser's only text editor of its own is its file box (the folder
    // box is a combo box).
    for (auto* child : browser.getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
            return editor;
    return nullptr;
}

// The framework's browser names each listed row after File::getChildFile of
// its name, which reads a name beginning with "~" as a home folder: "~" as
// the home folder itself, "~x" as the home of a user x. Here a row stands for
// the file of its own name in the folder shown, when the browser opens it (a
// double click, Return) and when the chooser reads the selection.
class ListedNamesBrowser final : public juce::FileBrowserComponent
{
public:
    using juce::FileBrowserComponent::FileBrowserComponent;

    // The file a listed row names in the folder shown, or juce::File().
    juce::File listedFile (int row) const
    {
        const auto& contents = getDisplayComponent()->directoryContentsList;
        juce::DirectoryContentsList::FileInfo info;
        return contents.getFileInfo (row, info) ? childFileNamed (contents.getDirectory(), info.filename) : juce::File();
    }

    // The listed files selected now, in the order of the list.
    juce::Array<juce::File> selectedListedFiles() const
    {
        juce::Array<juce::File> files;
        if (auto* list = rows())
        {
            const auto selected = list->getSelectedRows();
            for (int i = 0; i < selected.size(); ++i)
                if (const auto file = listedFile (selected[i]); file != juce::File())
                    files.add (file);
        }
        return files;
    }

    // Runs in place of the framework's handling of a new selection, which
    // reads the rows through getChildFile.
    std::function<void()> onSelectionChanged;

    void selectionChanged() override
    {
        if (onSelectionChanged)
            onSelectionChanged();
    }

    void fileDoubleClicked (const juce::File& file) override
    {
        juce::FileBrowserComponent::fileDoubleClicked (listedFileFor (file));
    }

private:
    juce::ListBox* rows() const { return dynamic_cast<juce::ListBox*> (getDisplayComponent()); }

    // The listed file of the row the framework named `file`: the row last
    // selected (a double click selects its row first; Return opens it),
    // else the first row it names so.
    juce::File listedFileFor (const juce::File& file) const
    {
        const auto& contents = getDisplayComponent()->directoryContentsList;
        if (auto* list = rows())
            if (const int row = list->getLastRowSelected(); row >= 0 && contents.getFile (row) == file)
                return listedFile (row);
        for (int row = 0; row < contents.getNumFiles(); ++row)
            if (contents.getFile (row) == file)
                return listedFile (row);
        return file;
    }
};
} // namespace

class FileChooserDialog::Content final : public juce::Component,
                                         private juce::FileBrowserListener
{
public:
    Content (int flagsToUse, const ChooserStart& where, const juce::String& patterns)
        : flags (flagsToUse),
          filter ((flags & juce::FileBrowserComponent::canSelectFiles) != 0 ? patterns : juce::String(),
                  (flags & juce::FileBrowserComponent::canSelectDirectories) != 0 ? "*" : juce::String(), {}),
          browser (flags, where.folder, &filter, nullptr)
    {
        addAndMakeVisible (browser);
        okButton.setButtonText (browser.getActionVerb()); // "Save", "Open" or "Choose"
        addAndMakeVisible (okButton);
        addAndMakeVisible (cancelButton);
        browser.addListener (this);
        browser.onSelectionChanged = [this] { showSelection(); };
        okButton.onClick = [this] { confirm (false); };
        cancelButton.onClick = [this] { close (0); };

        fileBox = fileBoxOf (browser);
        if (fileBox != nullptr)
        {
            fileBox->setText (where.fileName, false);
            // The browser would join the box through File::getChildFile; the
            // box's Return is this chooser's, and its Escape closes it as
            // the window's does.
            fileBox->onReturnKey = [this] { confirm (true); };
            fileBox->onEscapeKey = [this] { close (0); };
        }
        setSize (640, 480);
        updateOk();
    }

    ~Content() override { browser.removeListener (this); }

    void resized() override
    {
        auto area = getLocalBounds().reduced (10);
        auto buttons = area.removeFromBottom (30);
        area.removeFromBottom (8);
        cancelButton.setBounds (buttons.removeFromRight (100));
        buttons.removeFromRight (8);
        okButton.setBounds (buttons.removeFromRight (100));
        browser.setBounds (area);
    }

    // Chooses what the box names (or the browser's selection where the box
    // is read-only); a folder named in a files-only chooser is opened instead.
    void confirm (bool fromReturnKey)
    {
        if (fileBox == nullptr || fileBox->isReadOnly())
        {
            if (! chosenInList.isEmpty())
                accept (chosenInList);
            return;
        }

        const auto text = fileBox->getText();
        if (text.isEmpty() && selectsFolders())
        {
            // Return with nothing named answers the folder shown only once
            // the operator has gone to it: a stray Return as the chooser
            // opens takes nothing (adding the folder it opened at would
            // import the whole of it).
            if (! fromReturnKey || movedSinceOpening)
                accept ({ browser.getRoot() });
            return;
        }
        const auto file = chooserFileForText (browser.getRoot(), text);
        if (file == juce::File())
            return;
        if (file.isDirectory() && (fromReturnKey || ! selectsFolders()))
        {
            browser.setRoot (file);
            fileBox->setText ({}, true);
            return;
        }
        // Return on a typed path first shows the file in its folder, as the
        // browser always did; Return once more (or the button) takes it.
        if (fromReturnKey && text.containsChar ('/') && file.getParentDirectory().isDirectory())
        {
            browser.setRoot (file.getParentDirectory());
            fileBox->setText (file.getFileName(), true);
            return;
        }
        if (! isChoosable (file))
            return;

        if (isSaveMode() && (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0 && file.existsAsFile())
        {
            showAlertPlaced (juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::WarningIcon)
                                 .withTitle ("File already exists")
                                 .withMessage ("There's already a file called: " + file.getFullPathName()
                                               + "\n\nAre you sure you want to overwrite it?")
                                 .withButton ("Overwrite")
                                 .withButton ("Cancel")
                                 .withAssociatedComponent (this),
                             [safe = juce::Component::SafePointer<Content> (this), file] (int result) {
                                 if (safe != nullptr && result == 1)
                                     safe->accept ({ file });
                             });
            return;
        }
        accept ({ file });
    }

    // Gives the keyboard to the file box (to the list where the box is
    // read-only), so what the operator types goes there. No effect while the
    // window has not the input focus: the window takes the keyboard when it
    // gets it, and hands it on here.
    void takeKeys()
    {
        juce::Component* target = fileBox;
        if (target == nullptr || fileBox->isReadOnly() || ! fileBox->isShowing())
            target = dynamic_cast<juce::Component*> (browser.getDisplayComponent());
        if (target != nullptr && target->isShowing() && ! target->hasKeyboardFocus (false))
            target->grabKeyboardFocus();
    }

    std::function<void (int)> onClose;
    juce::Array<juce::File> chosen;
    juce::FileBrowserComponent& getBrowser() noexcept { return browser; }
    juce::TextEditor* getFileBox() const noexcept { return fileBox; }

private:
    bool isSaveMode() const { return (flags & juce::FileBrowserComponent::saveMode) != 0; }
    bool selectsFolders() const { return (flags & juce::FileBrowserComponent::canSelectDirectories) != 0; }
    bool selectsFiles() const { return (flags & juce::FileBrowserComponent::canSelectFiles) != 0; }

    // What a selected row offers, as the framework's browser decides it: a
    // choosable folder or file that is there, through the filter.
    bool isSuitable (const juce::File& file) const
    {
        return file.exists() && isChoosable (file)
               && (file.isDirectory() ? filter.isDirectorySuitable (file) : filter.isFileSuitable (file));
    }

    // A new selection in the list: the rows it can choose become the chosen
    // files and their names the file box's text (a selection of nothing
    // choosable leaves both), as the framework's browser has it.
    void showSelection()
    {
        juce::Array<juce::File> files;
        juce::StringArray names;
        for (const auto& file : browser.selectedListedFiles())
            if (isSuitable (file))
            {
                files.add (file);
                names.add (file.getFileName());
            }
        if (! files.isEmpty())
        {
            chosenInList = files;
            if (fileBox != nullptr)
                fileBox->setText (names.joinIntoString (", "), false);
        }
        updateOk();
    }

    bool isChoosable (const juce::File& file) const
    {
        if (file.isDirectory())
            return selectsFolders();
        return selectsFiles() && (isSaveMode() || file.existsAsFile());
    }

    void updateOk()
    {
        bool ok = false;
        if (fileBox == nullptr || fileBox->isReadOnly())
            ok = ! chosenInList.isEmpty();
        else if (fileBox->getText().isEmpty())
            ok = selectsFolders();
        else if (const auto file = chooserFileForText (browser.getRoot(), fileBox->getText()); file != juce::File())
            ok = file.isDirectory() || isChoosable (file);
        okButton.setEnabled (ok);
    }

    void accept (const juce::Array<juce::File>& files)
    {
        chosen = files;
        close (1);
    }

    void close (int result)
    {
        if (onClose)
            onClose (result);
    }

    // The browser says so for every change of its file box's text (and for
    // a new selection, which is onSelectionChanged's here): what is typed
    // there decides whether OK can take it, for the mouse as for Return.
    void selectionChanged() override { updateOk(); }
    void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked (const juce::File&) override { confirm (false); }
    void browserRootChanged (const juce::File&) override
    {
        movedSinceOpening = true;
        updateOk();
    }

    int flags;
    juce::WildcardFileFilter filter;
    ListedNamesBrowser browser;
    juce::Array<juce::File> chosenInList; // what the list's selection chose last: the answer of a read-only file box
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };
    juce::TextEditor* fileBox = nullptr;
    bool movedSinceOpening = false; // the operator has opened another folder than the one shown at first
};

class FileChooserDialog::Window final : public juce::DialogWindow
{
public:
    // Made off the desktop: the window joins it only once it has its size
    // and place (launchAsync).
    Window (const juce::String& title, std::unique_ptr<Content> contentToShow)
        : juce::DialogWindow (title, juce::Colours::darkgrey, true, false), content (*contentToShow)
    {
        setUsingNativeTitleBar (true);
        setResizable (true, false);
        setAlwaysOnTop (anyAlwaysOnTopWindowShowing());
        setContentOwned (contentToShow.release(), true);
        content.onClose = [this] (int result) { exitModalState (result); };
    }

    void closeButtonPressed() override { exitModalState (0); }
    bool escapeKeyPressed() override
    {
        exitModalState (0);
        return true;
    }

    // Return that no control of the chooser used (the list with nothing
    // chosen in it, or the window itself holding the keys) answers it as the
    // name field's Return does, never as a click on its button: a stray
    // Return takes no folder the operator has not gone to.
    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::returnKey)
        {
            content.confirm (true);
            return true;
        }
        return juce::DialogWindow::keyPressed (key);
    }

    // The window takes the keyboard itself when it is shown and when the
    // window manager gives it the input focus (also on a click on no control
    // of it): the file box has it instead.
    void focusGained (FocusChangeType) override { content.takeKeys(); }

    Content& content;
};

FileChooserDialog::FileChooserDialog (const juce::String& titleToUse, const juce::File& startToUse,
                                      const juce::String& patternsToUse, juce::Component* openedFromToUse)
    : title (titleToUse),
      start (startToUse),
      patterns (patternsToUse.containsNonWhitespaceChars() ? patternsToUse : "*"),
      openedFrom (openedFromToUse)
{
}

FileChooserDialog::~FileChooserDialog()
{
    onFinished = nullptr;
    window.reset();
}

void FileChooserDialog::launchAsync (int flags, std::function<void (const FileChooserDialog&)> onFinishedToUse)
{
    onFinished = std::move (onFinishedToUse);
    results.clear();
    const bool saveMode = (flags & juce::FileBrowserComponent::saveMode) != 0;
    window = std::make_unique<Window> (title, std::make_unique<Content> (flags, chooserStartFor (start, saveMode), patterns));
    // Over the window it was opened from, at its content's size, owned by
    // that window. A window made on the desktop straight away would exist
    // there first at the framework's smallest size (128 x 128) in the
    // screen's top-left corner, and be moved and sized after: a window
    // manager may take it in at that first size and place, the more so when
    // the operator clicks and types while it appears.
    showModalDialogOver (*window, openedFrom.getComponent(),
                         juce::ModalCallbackFunction::create ([safe = juce::WeakReference<FileChooserDialog> (this)] (int result) {
                             if (safe != nullptr)
                                 safe->finished (result);
                         }),
                         false);
    window->content.takeKeys();
}

void FileChooserDialog::finished (int result)
{
    if (window == nullptr)
        return;
    results = result != 0 ? window->content.chosen : juce::Array<juce::File>();
    window->setVisible (false);
    // The callback may destroy this chooser: nothing of it is used after.
    if (auto callback = std::exchange (onFinished, nullptr))
        callback (*this);
}

juce::Component* FileChooserDialog::getWindow() const { return window.get(); }

juce::FileBrowserComponent* FileChooserDialog::getBrowser() const
{
    return window != nullptr ? &window->content.getBrowser() : nullptr;
}

juce::TextEditor* FileChooserDialog::getFileBox() const
{
    return window != nullptr ? window->content.getFileBox() : nullptr;
}

void FileChooserDialog::pressOk()
{
    if (window != nullptr)
        window->content.confirm (false);
}
} // namespace plinova
