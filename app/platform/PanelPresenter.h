#pragma once
// Open and save panels, shown as sheets on a window. Their completion runs on
// the main thread with the panel's answer (1 OK, 0 cancel) and the choice.

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vr {

inline constexpr int kPanelOK = 1;
inline constexpr int kPanelCancel = 0;

struct OpenPanelOptions {
  std::vector<std::string> allowedFileTypes;  // extensions without the dot; empty: any
  // The choice of an application to open a file with: the panel lists the
  // installed applications (their desktop entries) and the programs on
  // PATH, and answers the chosen desktop entry's file or program.
  bool allowsExecutablesOnly = false;
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool allowsMultipleSelection = false;
  bool treatsFilePackagesAsDirectories = false;
  bool showsExtensions = true;
  std::string directory;  // start folder; empty: the panel's own choice
};

struct SavePanelOptions {
  std::string prompt;
  bool canCreateDirectories = true;
  std::string nameFieldStringValue;
  std::string directory;
  bool showsHiddenFiles = false;
};

using OpenPanelCompletion = std::function<void(int answer, const std::vector<std::string>& paths)>;
using SavePanelCompletion = std::function<void(int answer, const std::string& path)>;

class PanelPresenter {
 public:
  virtual ~PanelPresenter() = default;
  virtual void beginOpenPanel(const OpenPanelOptions& options, QWidget* sheetWindow,
                              OpenPanelCompletion completion) = 0;
  virtual void beginSavePanel(const SavePanelOptions& options, QWidget* sheetWindow,
                              SavePanelCompletion completion) = 0;
};

}  // namespace vr
