#include "windows/WindowServices.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "base/Strings.h"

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
