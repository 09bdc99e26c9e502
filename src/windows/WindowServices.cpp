#include "windows/WindowServices.h"

#include "base/settings/SettingsStore.h"
#include "base/text/Strings.h"
#include "windows/WindowKeys.h"
#include "windows/WindowTexts.h"

QString BrandingValues::productTitle() const
{
    if (brandName.isEmpty()) return WindowText::ProductName;
    return brandName + QLatin1Char(' ') + WindowText::ByParlino;
}

QString WindowServices::helpAddress() const
{
    if (branding.hasHelpAddress) return branding.helpAddress;
    return settings.readText(Keys::helpAddress);
}
