#pragma once

#include <QString>

class CTeamProxyApp;
class InjectionQueue;
class ListedNicks;
class ProxyHost;
struct SuppressionWindow;
struct TeamReports;

// Everything the two filters and the sound cues read and change, passed explicitly.
struct ProxyContext {
    CTeamProxyApp& app;
    InjectionQueue& queue;
    SuppressionWindow& suppression;
    ProxyHost& host;
    TeamReports& reports;
    ListedNicks& nicks;
};
