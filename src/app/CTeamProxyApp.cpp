#include "app/CTeamProxyApp.h"

CTeamProxyApp& theApp() {
    static CTeamProxyApp app;
    return app;
}
