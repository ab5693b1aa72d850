// Stands in for the device-control calls the agent makes: volume devices "\\.\X:" of mapped drives and
// the storage property query that tells the bus a drive hangs on (from the drive's "bus=" setting, else
// udev's ID_BUS of the device holding the drive's folder); every other control gives ERROR_INVALID_FUNCTION.
#pragma once

#include <string>

#include "win_types.h"

constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;
constexpr DWORD ERROR_NOT_READY = 21;

enum STORAGE_PROPERTY_ID { StorageDeviceProperty = 0 };
enum STORAGE_QUERY_TYPE { PropertyStandardQuery = 0, PropertyExistsQuery = 1 };

struct STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  BYTE AdditionalParameters[1];
};

enum STORAGE_BUS_TYPE {
  BusTypeUnknown = 0,
  BusType1394 = 4,
  BusTypeUsb = 7,
  BusTypeSata = 11,
};

// The start of every descriptor: its version and the size of the whole descriptor.
struct STORAGE_DESCRIPTOR_HEADER {
  DWORD Version;
  DWORD Size;
};

// The device descriptor; the identification texts are not known here, so their offsets are 0.
struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BYTE RemovableMedia;
  BYTE CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  STORAGE_BUS_TYPE BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};

// IOCTL_STORAGE_QUERY_PROPERTY on a volume device: a standard query of StorageDeviceProperty fills as
// much of a STORAGE_DEVICE_DESCRIPTOR as the output holds (at least its header, else
// ERROR_INSUFFICIENT_BUFFER), an exists query succeeds without output. Another handle: ERROR_INVALID_HANDLE;
// another property: ERROR_NOT_SUPPORTED; a drive no longer mapped: ERROR_NOT_READY. Overlapped I/O is not supported (the structure is ignored).
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
