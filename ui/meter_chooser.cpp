#include "ui/meter_chooser.h"

#include <string>

#include "core/device_facade.h"
#include "platform/mfc/row_chooser.h"

std::optional<CString> ChooseMeter(const std::vector<CString>& resources) {
    CRowChooser chooser(kChooserTitle, kChooserPrompt, {"Model", "Serial", "Firmware", "Resource"});
    for (const CString& resource : resources) {
        InstrumentSummary summary = DescribeInstrument(resource);
        chooser.AddRow({std::string(summary.model.View()), std::string(summary.serial.View()),
                        std::string(summary.version.View()), std::string(resource.View())});
    }
    if (chooser.DoModal() != IDOK) return std::nullopt;
    return resources[static_cast<size_t>(chooser.GetChosenRow())];
}
