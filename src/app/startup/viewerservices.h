#pragma once

class TConnectionManager;
class TOpts;
class TSyncServerConnectContextOfViewer;
class TTransportContextManager;

// The program's services as the application object (TViewerApp) hands them to its windows:
// the options, the connection store, the channel registry and the live sync context. The
// application object owns them; they outlive every window.
struct TViewerServices {
    TOpts &options;
    TConnectionManager &store;
    TTransportContextManager &contexts;
    TSyncServerConnectContextOfViewer &sync;
};
