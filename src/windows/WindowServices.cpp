#include "windows/WindowServices.h"

#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/text/Strings.h"

QString BrandingValues::productTitle() const
{
    if (brandName.isEmpty()) return LoadString(Str::ProductName);
    return brandName + QLatin1Char(' ') + LoadString(Str::ByParlino);
}

QString WindowServices::helpAddress() const
{
    if (branding.hasHelpAddress) return branding.helpAddress;
    return settings.readText(Keys::helpAddress);
}
