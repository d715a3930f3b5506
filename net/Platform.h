#pragma once

// The one door from the protocol code (net/, firmware/, errorlog/) to the operating system: sockets,
// interface and neighbour tables, file access and mapping, process rights. Everything behind it lives
// under net/platform; nothing above it makes a system call of its own.
#include "net/platform/AdapterList.h"
#include "net/platform/FileAccess.h"
#include "net/platform/FileWrite.h"
#include "net/platform/NeighbourCache.h"
#include "net/platform/ProcessRights.h"
#include "net/platform/RightsHelper.h"
#include "net/platform/Socket.h"
#include "net/platform/TcpSocket.h"
#include "net/platform/UdpSocket.h"
