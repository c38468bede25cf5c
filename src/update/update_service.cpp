#include "update_service.h"

#include <utility>

UpdateService::UpdateService()
    : UpdateService(UpdateSettings{})
{
}

UpdateService::UpdateService(UpdateSettings settings)
    : m_settings(std::move(settings))
    , m_manifest(m_settings)
    , m_packages(m_settings)
    , m_installer(m_settings)
{
}
