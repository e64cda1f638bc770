// Brick boards that run their RAM loader answer the brick downloader, not the
// discovery ping; the timer lists them through m_pLoaderFinder. The listing
// arrives with the brick downloader; until then the timer's loader step does
// nothing and m_pLoaderFinder stays empty. Whatever creates m_pLoaderFinder
// here also deletes it in DeleteLoaderFinder.
#include "app/NVUPDATEDlg.h"

void CNVUPDATEDlg::ListRamLoaders() {}

void CNVUPDATEDlg::DeleteLoaderFinder()
{
    m_pLoaderFinder = nullptr;
}
