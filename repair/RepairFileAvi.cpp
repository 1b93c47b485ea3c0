#include "repair/RepairFileAvi.h"

// Placeholder until the AVI engine lands: the job never completes.
bool RepairFileAvi::fileValidityCheckAtPath(const std::string&) { return false; }

void RepairFileAvi::retrieveAudioVideoSamplesForFileAtPath(const std::string&, const std::string&) {
  if (delegate_)
    delegate_->repairFileDidFailWithError(
        RepairError::make(vr::kCanNotRepairFile, vr::repairErrorText(vr::kCanNotRepairFile)));
}
