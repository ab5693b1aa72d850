// Stands in for the Windows Sockets name and address functions (getaddrinfo, freeaddrinfo, inet_addr,
// INADDR_NONE): they are the POSIX ones of the same names.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "winsock2.h"
