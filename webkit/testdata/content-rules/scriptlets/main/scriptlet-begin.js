self.veltoTestGate = { origins: ['*'] };
